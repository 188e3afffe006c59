// The neural network's Insights tab: what recall did for the project over
// 7, 30 or 90 days.
import { useState } from 'react';
import styled from 'styled-components';
import { signedInRequest } from '../../api/session.js';
import { formatCount } from '../../shared/format.js';
import Glossary from '../../shared/Glossary.jsx';
import NumbersFailed from '../../shared/NumbersFailed.jsx';
import { CardGrid, MessageLine, PageStack } from '../../shared/PageLayout.js';
import Pill from '../../shared/Pill.jsx';
import { numberOrZero } from '../../shared/plural.js';
import { hitPercent, normaliseRecallInsights, recallSentences } from '../../shared/recallInsights.js';
import SectionCard from '../../shared/SectionCard.jsx';
import StatCard from '../../shared/StatCard.jsx';
import SummaryBox from '../../shared/SummaryBox.jsx';
import TabRow from '../../shared/TabRow.jsx';
import { useLoad } from '../../shared/useLoad.js';
import { DEFAULT_RANGE_DAYS, RANGE_TABS } from '../../shared/sentences.js';
import { firstText, typeLabel } from './memoryRows.js';

const GLOSSARY = ['Memory', 'Recall', 'Retired memory', 'Memory budget', 'AI work session'];

const Entries = styled.ul`
  list-style: none;
  margin: 0;
  padding: 0;
  display: grid;
  gap: 10px;
  li { display: flex; flex-wrap: wrap; align-items: center; gap: 8px 12px; font-size: 14px; }
  li > div:first-child { flex: 1 1 240px; min-width: 0; overflow-wrap: anywhere; }
  small { display: block; color: var(--color-text-muted); font-size: 12px; }
  li > div:last-child { display: flex; flex-wrap: wrap; gap: 6px; }
`;

function capitalised(text) {
  const value = String(text ?? '');
  return value ? value.charAt(0).toUpperCase() + value.slice(1) : '';
}

function noneWhenZero(value) {
  return value > 0 ? formatCount(value) : 'None';
}

function peopleAndSessions(entry) {
  const people = numberOrZero(entry.distinctUsers);
  const sessions = numberOrZero(entry.distinctSessions);
  return `${formatCount(people)} ${people === 1 ? 'person' : 'people'}, ${formatCount(sessions)} sessions`;
}

export default function RecallInsightsTab({ projectId }) {
  const [range, setRange] = useState(DEFAULT_RANGE_DAYS);
  const load = useLoad(async () => normaliseRecallInsights(
    await signedInRequest('recallInsights', { method: 'GET', query: { projectId, range } }), range,
  ), [projectId, range]);
  const insights = load.data || normaliseRecallInsights(null, range);
  const busy = load.loading;
  const constraints = insights.topConstraints.filter((entry) => entry && typeof entry === 'object');
  const contributors = insights.contributors.filter((entry) => entry && typeof entry === 'object');

  return (
    <PageStack data-tab="insights">
      <TabRow label="Range" tabs={RANGE_TABS} current={range} onChoose={setRange} />
      <SummaryBox title="What remembering did for this project" loading={busy}
        sentences={load.error ? [] : recallSentences(insights, range)} />
      {load.error ? <NumbersFailed error={load.error} /> : null}
      <CardGrid $min="220px">
        <StatCard label="Conversations that got memory" variant="aurora" loading={busy} value={formatCount(insights.sessionCount)} />
        <StatCard label="Times memory came back" variant="intelligence" loading={busy} value={formatCount(insights.recallCount)} />
        <StatCard label="Distinct memories reused" variant="ocean" loading={busy} value={formatCount(insights.sourceMemoryCount)} />
        <StatCard label="How often it helped" variant="siri" loading={busy} value={`${hitPercent(insights.hitRate)}%`}
          caption={`The AI acted on ${formatCount(insights.actedRecallCount)} of the ${formatCount(insights.recallCount)} memories brought back`} />
        <StatCard label="Retired after code changed" variant="metal" loading={busy} value={noneWhenZero(insights.staleCount)} />
        <StatCard label="Held back to stay lean" variant="sunrise" loading={busy} value={noneWhenZero(insights.droppedByCapCount)} />
      </CardGrid>
      <SectionCard title="What kinds of knowledge got reused">
        {insights.byType.length > 0 ? (
          <Entries>
            {insights.byType.map((entry) => (
              <li key={entry.type}>
                <div>{typeLabel(entry.type)}<small>{`brought back ${formatCount(entry.recallCount)} times`}</small></div>
                <div><Pill colour="#30d158">{`acted on ${formatCount(entry.actedRecallCount)}x`}</Pill></div>
              </li>
            ))}
          </Entries>
        ) : null}
        {insights.byType.length === 0 && !busy ? <MessageLine>Nothing has been brought back into a conversation yet.</MessageLine> : null}
      </SectionCard>
      {constraints.length > 0 ? (
        <SectionCard title="Ground rules the AI keeps following">
          <Entries>
            {constraints.map((entry, index) => (
              <li key={firstText(entry, ['id']) || index}>
                <div>{firstText(entry, ['summary', 'id'])}<small>{capitalised(firstText(entry, ['kind']))}</small></div>
                <div>
                  <Pill colour="#64d2ff">{`confirmed ${formatCount(entry.corroborationCount)}x`}</Pill>
                  <Pill colour="#bf5af2">{peopleAndSessions(entry)}</Pill>
                  {entry.stale === true || entry.stale === 'true' ? <Pill colour="#ff9f0a">needs a fresh look</Pill> : null}
                </div>
              </li>
            ))}
          </Entries>
        </SectionCard>
      ) : null}
      {contributors.length > 0 ? (
        <SectionCard title="Who's teaching Tarnwick">
          <Entries>
            {contributors.map((entry, index) => {
              const email = firstText(entry, ['email']);
              const shown = firstText(entry, ['displayName', 'email', 'userId']);
              return (
                <li key={firstText(entry, ['userId', 'email']) || index}>
                  <div>{shown}{email && shown !== email ? <small>{email}</small> : null}</div>
                  <div><Pill colour="#30d158">{`${formatCount(entry.contributedCount)} things shared`}</Pill></div>
                </li>
              );
            })}
          </Entries>
        </SectionCard>
      ) : null}
      <Glossary terms={GLOSSARY} />
    </PageStack>
  );
}
