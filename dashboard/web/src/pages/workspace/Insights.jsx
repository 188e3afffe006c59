// The insights page ("/dashboard/insights"): the summary, the figures and
// the outcome rings of one range (7, 30 or 90 days) for all projects or
// one, reloaded on every change.
import { useState } from 'react';
import { Link } from 'react-router-dom';
import styled from 'styled-components';
import { signedInRequest } from '../../api/session.js';
import { SelectField } from '../../kit/Field.jsx';
import { formatCount, relativeTime } from '../../shared/format.js';
import Glossary from '../../shared/Glossary.jsx';
import OutcomeRings from '../../shared/OutcomeRings.jsx';
import { CardGrid, FigureBlock, PageStack } from '../../shared/PageLayout.js';
import { numberOrZero } from '../../shared/plural.js';
import NumbersFailed from '../../shared/NumbersFailed.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import StatCard from '../../shared/StatCard.jsx';
import SummaryBox from '../../shared/SummaryBox.jsx';
import TabRow from '../../shared/TabRow.jsx';
import { useAdminWorkspace } from '../../shared/useAdminWorkspace.js';
import { useLoad } from '../../shared/useLoad.js';
import { isObject, projectChoices, projectsOf, textOf } from '../../shared/records.js';
import { DEFAULT_RANGE_DAYS, RANGE_TABS, insightsSentences, steppedInCaption, workSessions } from '../../shared/sentences.js';

const GLOSSARY = ['AI work session', 'Blocked / Asked first / Flagged', 'Observe mode', 'Memory', 'Project map', 'Recall'];

const Controls = styled.div`
  display: flex;
  flex-wrap: wrap;
  align-items: flex-end;
  gap: 14px;
  > div:last-child { width: 260px; max-width: 100%; }
`;

const Panels = styled.div`
  display: grid;
  grid-template-columns: repeat(auto-fit, minmax(320px, 1fr));
  gap: 20px;
`;

export default function Insights() {
  const workspace = useAdminWorkspace();
  const [rangeDays, setRangeDays] = useState(DEFAULT_RANGE_DAYS);
  const [projectId, setProjectId] = useState('');
  const load = useLoad(() => signedInRequest('insights', {
    method: 'GET',
    query: { rangeDays, projectId: projectId || undefined },
  }), [rangeDays, projectId]);

  const insights = isObject(load.data) ? load.data : null;
  const totals = insights && isObject(insights.totals) ? insights.totals : {};
  const contextImpact = insights && isObject(insights.contextImpact) ? insights.contextImpact : {};
  const sessions = workSessions(insights);
  const packets = numberOrZero(contextImpact.packetCount);
  const newest = textOf(contextImpact, 'lastUpdatedAt');
  const failed = Boolean(load.error);
  const projectName = projectId ? workspace.projectName(projectId) : '';
  const choices = [{ value: '', label: 'All projects' }, ...projectChoices(projectsOf(workspace.dashboard))];

  return (
    <PageStack data-page="insights">
      <Controls>
        <TabRow label="Range" tabs={RANGE_TABS} current={rangeDays} onChoose={setRangeDays} />
        <SelectField label="Project" value={projectId} onChange={setProjectId} options={choices} />
      </Controls>
      <SummaryBox sentences={failed ? [] : insightsSentences(insights, rangeDays, projectName)} loading={load.loading} />
      {failed ? <NumbersFailed error={load.error} /> : null}
      <CardGrid $min="220px">
        <StatCard label="Times Tarnwick stepped in" variant="blush" loading={load.loading}
          value={formatCount(totals.totalUsageSaved)} caption={steppedInCaption(insights)} />
        <StatCard label="AI work sessions helped" variant="siri" loading={load.loading}
          value={sessions > 0 ? formatCount(sessions) : 'None yet'} caption="Sittings that were handed the project knowledge they needed." />
        <StatCard label="Things Tarnwick remembers" variant="ocean" loading={load.loading}
          value={formatCount(packets)} caption={`Project knowledge ready to reuse. Newest ${newest ? relativeTime(newest) : 'pending'}`} />
      </CardGrid>
      <Panels>
        <SectionCard title="How Tarnwick handled AI actions" caption="Every AI action in this range, by what the guardrails did.">
          {load.loading
            ? <FigureBlock><p data-muted="" role="status">Loading outcomes...</p></FigureBlock>
            : <OutcomeRings breakdown={insights ? insights.actionBreakdown : []} totalLabel="actions" />}
        </SectionCard>
        <SectionCard title="Memory at work" caption="What Tarnwick keeps so the AI does not start from scratch.">
          <FigureBlock>
            <strong>{formatCount(packets)}</strong>
            <p>things remembered and ready to reuse</p>
            <p data-muted="">
              Each project keeps its own notebook: the files that matter, the decisions made and what earlier
              sessions learned. Tarnwick hands the relevant parts to each new AI conversation.
            </p>
            <Link to="/dashboard/neural-network">See what memory recall did on the Neural Network page →</Link>
          </FigureBlock>
        </SectionCard>
      </Panels>
      <Glossary terms={GLOSSARY} />
    </PageStack>
  );
}
