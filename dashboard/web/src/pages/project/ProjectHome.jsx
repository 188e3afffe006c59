// The project home (""): how the project is doing over the last 30 days,
// from "adminInsights" for this project and the recall insights.
import { useParams } from 'react-router-dom';
import styled from 'styled-components';
import { signedInRequest } from '../../api/session.js';
import DecisionPill from '../../shared/DecisionPill.jsx';
import { formatCount, relativeTime } from '../../shared/format.js';
import Glossary from '../../shared/Glossary.jsx';
import OutcomeRings from '../../shared/OutcomeRings.jsx';
import { CardGrid, FigureBlock, PageStack } from '../../shared/PageLayout.js';
import { numberOrZero } from '../../shared/plural.js';
import { normaliseRecallInsights, recallSentences } from '../../shared/recallInsights.js';
import NumbersFailed from '../../shared/NumbersFailed.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import StatCard from '../../shared/StatCard.jsx';
import SummaryBox from '../../shared/SummaryBox.jsx';
import { useAdminWorkspace } from '../../shared/useAdminWorkspace.js';
import { useLoad } from '../../shared/useLoad.js';
import { projectEntryIn } from '../../shared/paths.js';
import { insightsSentences, steppedInCaption, workSessions } from '../../shared/sentences.js';

export const HOME_RANGE_DAYS = 30;
const GROUND_RULES_SHOWN = 6;
const GLOSSARY = ['AI work session', 'Blocked / Asked first / Flagged', 'Observe mode', 'Memory', 'Recall', 'Retired memory'];

const Panels = styled.div`
  display: grid;
  grid-template-columns: repeat(auto-fit, minmax(320px, 1fr));
  gap: 20px;
`;

const Rules = styled.ul`
  display: grid;
  gap: 10px;
  margin: 0;
  padding: 0;
  list-style: none;
  li { display: flex; align-items: center; justify-content: space-between; gap: 12px; font-size: 14px; }
  li span:first-child { min-width: 0; overflow-wrap: anywhere; }
`;

const Muted = styled.p`
  margin: 0;
  color: var(--color-text-muted);
  font-size: 14px;
`;

function object(value) {
  return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

// The project's name in the workspace, "" when it has none.
function projectNameIn(dashboard, id) {
  const found = projectEntryIn(dashboard, id);
  return found && typeof found.name === 'string' ? found.name.trim() : '';
}

export default function ProjectHome() {
  const { id } = useParams();
  const workspace = useAdminWorkspace();
  const insights = useLoad(() => signedInRequest('insights', { method: 'GET', query: { rangeDays: HOME_RANGE_DAYS, projectId: id } }), [id]);
  const recall = useLoad(async () => {
    const reply = await signedInRequest('recallInsights', { method: 'GET', query: { projectId: id, range: HOME_RANGE_DAYS } }).catch(() => null);
    return normaliseRecallInsights(reply, HOME_RANGE_DAYS);
  }, [id]);

  const name = projectNameIn(workspace.dashboard, id);
  const reply = insights.data && typeof insights.data === 'object' ? insights.data : null;
  const totals = object(reply && reply.totals);
  const contextImpact = object(reply && reply.contextImpact);
  const memory = recall.data || normaliseRecallInsights(null, HOME_RANGE_DAYS);
  const failed = Boolean(insights.error);
  const sessions = workSessions(reply);
  const newest = contextImpact.lastUpdatedAt;

  const sentences = failed ? [] : [
    ...insightsSentences(reply, HOME_RANGE_DAYS, name),
    ...(memory.recallCount > 0 ? recallSentences(memory, HOME_RANGE_DAYS).slice(0, 1) : []),
  ];
  const constraints = memory.topConstraints.filter((entry) => entry && typeof entry === 'object').slice(0, GROUND_RULES_SHOWN);

  return (
    <PageStack data-page="project-home">
      <SummaryBox title={`How ${name || 'this project'} is doing`} sentences={sentences} loading={insights.loading || recall.loading} />
      {failed ? <NumbersFailed error={insights.error} /> : null}
      <CardGrid $min="210px">
        <StatCard label="Times Tarnwick stepped in" variant="blush" loading={insights.loading}
          value={formatCount(totals.totalUsageSaved)} caption={steppedInCaption(reply)} />
        <StatCard label="AI work sessions helped" variant="siri" loading={insights.loading}
          value={sessions > 0 ? formatCount(sessions) : 'None yet'} caption="Sittings in this project that were handed what they needed." />
        <StatCard label="Things remembered here" variant="ocean" loading={insights.loading}
          value={formatCount(contextImpact.packetCount)} caption={`Project knowledge ready to reuse. Newest ${newest ? relativeTime(newest) : 'pending'}`} />
        <StatCard label="Memory brought back" variant="intelligence" loading={recall.loading}
          value={formatCount(memory.recallCount)} caption="Times a saved memory was handed to the AI." />
        <StatCard label="Conversations that got memory" variant="aurora" loading={recall.loading}
          value={formatCount(memory.sessionCount)} caption="Conversations that started with what earlier ones learned." />
        <StatCard label="Retired after code changed" variant="metal" loading={recall.loading}
          value={formatCount(memory.staleCount)} caption="Memories set aside because their file changed." />
      </CardGrid>
      <Panels>
        <SectionCard title="How Tarnwick handled AI actions" caption={`Every AI action in this project over the last ${HOME_RANGE_DAYS} days, by what the guardrails did.`}>
          {insights.loading
            ? <FigureBlock><p data-muted="" role="status">Loading outcomes...</p></FigureBlock>
            : <OutcomeRings breakdown={reply ? reply.actionBreakdown : []} totalLabel="actions" />}
        </SectionCard>
        <SectionCard title="Ground rules the AI keeps following" caption="Constraints that memory keeps confirming in this project.">
          {recall.loading ? <Muted role="status">Loading ground rules...</Muted> : null}
          {!recall.loading && constraints.length === 0
            ? <Muted>No ground rules yet. They appear once the same constraint keeps being confirmed across conversations.</Muted> : null}
          {!recall.loading && constraints.length > 0 ? (
            <Rules>
              {constraints.map((entry, index) => (
                <li key={String(entry.id ?? index)}>
                  <span>{String(entry.summary || entry.id || '')}</span>
                  <DecisionPill text={`confirmed ${numberOrZero(entry.corroborationCount)}x`} />
                </li>
              ))}
            </Rules>
          ) : null}
        </SectionCard>
      </Panels>
      <Glossary terms={GLOSSARY} />
    </PageStack>
  );
}
