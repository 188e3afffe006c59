// The overview ("/dashboard"): the banner, the summary, today's figures,
// what the guardrails caught over the report window, the newest AI
// activity, what Tarnwick remembers, the projects and the glossary.
import { Link, useNavigate } from 'react-router-dom';
import styled from 'styled-components';
import { signedInRequest } from '../../api/session.js';
import Button from '../../kit/Button.jsx';
import Icon from '../../kit/Icon.jsx';
import DataTable from '../../shared/DataTable.jsx';
import DecisionPill from '../../shared/DecisionPill.jsx';
import { formatCount, outcomeLabel, relativeTime } from '../../shared/format.js';
import Glossary from '../../shared/Glossary.jsx';
import Notice from '../../shared/Notice.jsx';
import { CardGrid, FigureBlock, PageStack } from '../../shared/PageLayout.js';
import { counted } from '../../shared/plural.js';
import SectionCard from '../../shared/SectionCard.jsx';
import StatCard from '../../shared/StatCard.jsx';
import SummaryBox from '../../shared/SummaryBox.jsx';
import { useAdminWorkspace } from '../../shared/useAdminWorkspace.js';
import { useLoad } from '../../shared/useLoad.js';
import { projectPath } from '../../shared/paths.js';
import { firstText, isObject, listOf, projectIdOf, projectsOf, receiptActivity, textOf } from '../../shared/records.js';
import { impactRange, overviewSentences, workSessions } from '../../shared/sentences.js';

const OVERVIEW_RANGE_DAYS = 30;
const GLOSSARY = ['AI work session', 'Blocked / Asked first / Flagged', 'Observe mode', 'Off-task work', 'AI guess', 'Memory'];

const STAT_CARDS = [
  { key: 'projects', label: 'Projects being watched', variant: 'ocean', caption: 'Projects Tarnwick keeps an eye on.' },
  { key: 'activeTasks', label: 'Tasks in progress', variant: 'intelligence', caption: 'Open tasks across every project.' },
  { key: 'receipts24h', label: 'AI actions today', variant: 'siri', caption: 'Actions AI assistants took in the last 24 hours.' },
  { key: 'denies24h', label: 'Stopped today', variant: 'blush', caption: 'Risky actions stopped in the last 24 hours.' },
];

const IMPACT_TILES = [
  { key: 'driftsPrevented', label: 'Kept on task', colour: '#ff375f', caption: 'Times an AI drifting off the agreed job was pulled back.' },
  { key: 'hallucinationsCorrected', label: 'Guesses caught', colour: '#bf5af2', caption: 'References to things that do not exist, caught before they spread.' },
  { key: 'inventingBlocked', label: 'Made-up changes stopped', colour: '#ff9f0a', caption: 'Changes built on invented facts that never landed.' },
  { key: 'guardedReceipts', label: 'Times Tarnwick stepped in', colour: '#30d158', caption: 'Actions stopped, paused for approval or flagged.' },
];

const Tile = styled.div`
  min-width: 0;
  padding: 16px 18px;
  border-radius: 16px;
  border: 1px solid var(--color-border);
  border-top: 3px solid var(--tile-accent);
  background: var(--color-surface-raised);
  strong { display: block; font: var(--font-bold); font-size: 28px; color: var(--tile-accent); }
  h3 { margin: 4px 0; font: var(--font-proTextSemiBold); font-size: 14px; }
  p { margin: 0; color: var(--color-text-muted); font: var(--font-proText); font-size: 13px; line-height: 1.4; }
`;

const ProjectCard = styled(Link)`
  display: grid;
  gap: 4px;
  min-width: 0;
  padding: 14px 16px;
  border-radius: 14px;
  border: 1px solid var(--color-border);
  background: var(--color-surface-raised);
  strong { font: var(--font-semiBold); font-size: 15px; overflow-wrap: anywhere; }
  span { color: var(--color-text-muted); font: var(--font-proText); font-size: 13px; }
  &:hover { border-color: var(--color-accent); }
`;

const Muted = styled.p`
  margin: 0;
  color: var(--color-text-muted);
  font: var(--font-proText);
  font-size: 14px;
`;

const RECEIPT_COLUMNS = [
  { key: 'outcome', label: 'What Tarnwick did', width: '190px', render: (row) => <DecisionPill text={outcomeLabel(firstText(row, ['outcome', 'action']))} /> },
  { key: 'activity', label: 'What was happening', render: (row) => receiptActivity(row) },
  { key: 'createdAt', label: 'When', width: '120px', render: (row) => relativeTime(row.createdAt) },
];

function Banner({ dashboard }) {
  if (!isObject(dashboard)) return null;
  return dashboard.receiptSignal === 'actionNeeded'
    ? <Notice tone="danger" role="status" data-banner="actionNeeded">Heads up — Tarnwick recently stopped some risky AI actions. The activity list below shows exactly what happened.</Notice>
    : <Notice tone="success" data-banner="clear">All clear — nothing risky in your recent AI activity. Tarnwick is watching.</Notice>;
}

function Memory({ dashboard, insights, insightsLoading }) {
  const memory = isObject(dashboard) && isObject(dashboard.memory) ? dashboard.memory : {};
  const newest = textOf(memory, 'lastUpdatedAt');
  const sessions = workSessions(insights);
  let helped = '';
  if (!insightsLoading) {
    helped = sessions > 0
      ? `That knowledge helped in ${counted(sessions, 'AI work session')} over the last ${OVERVIEW_RANGE_DAYS} days.`
      : 'As your team works with AI, what Tarnwick learns shows up here.';
  }
  return (
    <FigureBlock>
      <strong>{formatCount(memory.packetCount)}</strong>
      <p>{`things remembered about your projects${newest ? ` — newest ${relativeTime(newest)}` : ''}`}</p>
      <p data-muted="">
        Every AI work session leaves notes behind: what the project is, where things live and what was learned.
        Tarnwick keeps them per project and hands the useful ones to the next conversation, so nobody starts from zero.
      </p>
      <p data-helped="">{helped}</p>
    </FigureBlock>
  );
}

function Projects({ projects }) {
  if (projects.length === 0) return <Muted>No projects yet. Install Tarnwick into a workspace to create the first one.</Muted>;
  return (
    <CardGrid $min="220px">
      {projects.map((project) => {
        const id = projectIdOf(project);
        return (
          <ProjectCard key={id} to={projectPath(id)}>
            <strong>{textOf(project, 'name') || id}</strong>
            <span>{textOf(project, 'status') || 'active'}</span>
            <span>{relativeTime(project.updatedAt)}</span>
          </ProjectCard>
        );
      })}
    </CardGrid>
  );
}

export default function Overview() {
  const navigate = useNavigate();
  const workspace = useAdminWorkspace();
  const insights = useLoad(() => signedInRequest('insights', { method: 'GET', query: { rangeDays: OVERVIEW_RANGE_DAYS } }), []);
  const dashboard = isObject(workspace.dashboard) ? workspace.dashboard : null;
  const stats = dashboard && isObject(dashboard.stats) ? dashboard.stats : {};
  const impact = dashboard && isObject(dashboard.impact) ? dashboard.impact : {};
  const loaded = dashboard !== null;
  const projects = projectsOf(dashboard);

  return (
    <PageStack data-page="overview">
      <Banner dashboard={dashboard} />
      <SummaryBox sentences={overviewSentences(dashboard, insights.data)} loading={workspace.loading || insights.loading} />
      <CardGrid $min="200px">
        {STAT_CARDS.map((card) => (
          <StatCard key={card.key} label={card.label} variant={card.variant} caption={card.caption}
            value={formatCount(stats[card.key])} loading={!loaded && workspace.loading} />
        ))}
      </CardGrid>
      <SectionCard title="What Tarnwick protected you from" caption={`Over the last ${impactRange(dashboard)} days, across every project.`}>
        <CardGrid $min="190px">
          {IMPACT_TILES.map((tile) => (
            <Tile key={tile.key} style={{ '--tile-accent': tile.colour }} role="group" aria-label={tile.label}>
              <strong>{loaded ? formatCount(impact[tile.key]) : '...'}</strong>
              <h3>{tile.label}</h3>
              <p>{tile.caption}</p>
            </Tile>
          ))}
        </CardGrid>
      </SectionCard>
      <SectionCard title="What just happened" caption="The newest AI activity across all your projects."
        actions={<Button aria-label="Refresh" title="Refresh" onClick={workspace.reload}><Icon name="refresh" size={16} /></Button>}>
        <DataTable
          columns={RECEIPT_COLUMNS}
          rows={listOf(dashboard, 'receipts')}
          loading={!loaded && workspace.loading}
          error={workspace.error}
          emptyTitle="Nothing yet"
          emptyText="AI activity shows up here as soon as an assistant works in one of your projects."
          label="actions"
          rowClickable={(row) => Boolean(textOf(row, 'projectId'))}
          onRowClick={(row) => navigate(projectPath(textOf(row, 'projectId'), '/receipts'))}
        />
      </SectionCard>
      <SectionCard title="What Tarnwick remembers" caption="Project knowledge kept for the next AI conversation.">
        <Memory dashboard={dashboard} insights={insights.data} insightsLoading={insights.loading} />
      </SectionCard>
      <SectionCard title="Your projects" caption="Every project on this installation.">
        {loaded ? <Projects projects={projects} /> : null}
      </SectionCard>
      <Glossary terms={GLOSSARY} />
    </PageStack>
  );
}
