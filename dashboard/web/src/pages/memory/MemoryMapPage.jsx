// The memory map ("projects/:id/memory/map/:userId", desktop only): one
// person's memories drawn around their brain, a side panel to read and
// moderate the chosen one, and every memory as a paged list.
import { useEffect, useMemo, useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import { signedInRequest } from '../../api/session.js';
import Button from '../../kit/Button.jsx';
import { formatCount, relativeTime } from '../../shared/format.js';
import Glossary from '../../shared/Glossary.jsx';
import Notice from '../../shared/Notice.jsx';
import { PageStack } from '../../shared/PageLayout.js';
import Pill from '../../shared/Pill.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import SummaryBox from '../../shared/SummaryBox.jsx';
import { useAdminWorkspace } from '../../shared/useAdminWorkspace.js';
import { failureText, useBusyAction } from '../../shared/useBusyAction.js';
import { useLoad } from '../../shared/useLoad.js';
import { projectPath } from '../../shared/paths.js';
import FigurePairs from './FigurePairs.js';
import MemoryMap from './MemoryMap.jsx';
import { STANDING_COLOURS, mapNodes, nodeId, nodeLabel, nodeStrength } from './mapModel.js';
import {
  brainOf, brainProjectName, brainsQuery, clampPage, itemsOf, listPageQuery, listPages, mapQuery, mapRows, mapSummary, pageCount,
  personName, rowsOfUser, showsNewestOnly, standingCounts,
} from './mapPage.js';
import {
  firstText, isPresent, mapStanding, memoryText, moderationBody, moderationNotice, numberOf, standingLabel, standingOf, typeLabel,
} from './memoryRows.js';

const GLOSSARY = ['Memory', 'Trusted / Needs review / Not used', 'Strength', 'Consolidated', 'Recall'];
const MODERATION_FAILED = 'Could not update this memory. Try again.';

const Layout = styled.div`
  display: grid;
  grid-template-columns: minmax(0, 1fr) 320px;
  gap: 18px;
  align-items: start;
  margin-top: 18px;
  /* Narrow desktops leave the map more of the width. */
  @media (max-width: 1279.98px) { grid-template-columns: minmax(0, 1fr) 260px; }
`;

const Panel = styled.aside`
  display: grid;
  gap: 14px;
  padding: 18px;
  border: 1px solid var(--color-border);
  border-radius: var(--radius-card);
  background: var(--color-surface-raised);
  h3 { margin: 0; font: var(--font-semiBold); font-size: 16px; }
  p { margin: 0; font-size: 14px; line-height: 1.5; overflow-wrap: anywhere; }
  p[data-muted] { color: var(--color-text-muted); font-size: 13px; }
`;

const Pills = styled.div`
  display: flex;
  flex-wrap: wrap;
  gap: 6px;
`;

const Strength = styled.div`
  display: grid;
  gap: 6px;
  font-size: 13px;
  > div:first-child { display: flex; justify-content: space-between; }
  > div:last-child { height: 6px; border-radius: 3px; background: rgba(255, 255, 255, 0.1); overflow: hidden; }
  > div:last-child > span { display: block; height: 100%; background: linear-gradient(90deg, #7c5cff, #40b4ff); }
`;

const Actions = styled.div`
  display: grid;
  grid-template-columns: 1fr 1fr;
  gap: 8px;
  button { padding: 0 10px; }
`;

const Empty = styled.div`
  margin-top: 18px;
  padding: 40px 20px;
  text-align: center;
  border: 1px dashed var(--color-border);
  border-radius: var(--radius-card);
  h3 { margin: 0 0 6px; font: var(--font-semiBold); font-size: 16px; }
  p { margin: 0; color: var(--color-text-muted); font-size: 14px; }
`;

const Rows = styled.ul`
  list-style: none;
  margin: 0;
  padding: 0;
  display: grid;
  gap: 6px;
  button {
    width: 100%;
    display: grid;
    gap: 2px;
    padding: 10px 14px;
    text-align: left;
    border-radius: var(--radius-control);
    border: 1px solid var(--color-border);
    background: var(--color-surface);
    color: inherit;
  }
  button[aria-pressed='true'] { border-color: var(--color-accent); }
  span { overflow-wrap: anywhere; font-size: 14px; }
  small { color: var(--color-text-muted); font-size: 12px; }
`;

const Pager = styled.div`
  display: flex;
  align-items: center;
  justify-content: space-between;
  gap: 10px;
  margin-top: 12px;
  color: var(--color-text-muted);
  font-size: 13px;
  div { display: flex; gap: 8px; }
`;

const ErrorLine = styled.p`
  margin: 18px 0 0;
  color: var(--color-danger);
  font-size: 14px;
`;

function StandingPill({ row }) {
  return <Pill colour={STANDING_COLOURS[mapStanding(standingOf(row))]} data-standing-pill="">{standingLabel(row)}</Pill>;
}

function MemoryPanel({ row, colour, busy, confirmForget, onModerate }) {
  const standing = standingOf(row);
  const strength = nodeStrength(row.strength);
  const percent = Math.round(strength * 100);
  const updated = relativeTime(row.updatedAt) || 'recently';
  return (
    <Panel aria-label="Selected memory">
      <h3>What this memory says</h3>
      <Pills>
        <Pill colour={colour}>{typeLabel(firstText(row, ['memoryType'], 'memory'))}</Pill>
        <StandingPill row={row} />
      </Pills>
      <p data-memory-text="">{memoryText(row) || 'No saved wording is available for this memory yet.'}</p>
      <FigurePairs>
        <div><dt>{formatCount(numberOf(row.supportCount))}</dt><dd>times this came up</dd></div>
        <div><dt>{formatCount(numberOf(row.actedOnCount))}</dt><dd>times the AI acted on it</dd></div>
        <div><dt>{formatCount(numberOf(row.replayCount))}</dt><dd>times reinforced</dd></div>
        <div><dt>{updated}</dt><dd>last updated</dd></div>
      </FigurePairs>
      <Strength aria-label="Strength">
        <div><span>Strength</span><strong>{`${percent}%`}</strong></div>
        <div><span style={{ width: `${percent}%` }} /></div>
      </Strength>
      <Actions>
        <Button disabled={busy || standing === 'active' || standing === 'stable'} onClick={() => onModerate('trust')}>Trust This Memory</Button>
        <Button disabled={busy || standing === 'candidate'} onClick={() => onModerate('candidate')}>Needs Review</Button>
        <Button disabled={busy} onClick={() => onModerate('quarantine')}>Stop Using It</Button>
        <Button disabled={busy} onClick={() => onModerate('reject')}>{confirmForget ? 'Really Forget?' : 'Forget Forever'}</Button>
      </Actions>
      <p data-muted="">
        Trusting hands it to the AI from now on. Needs Review lets it fade unless it keeps proving true. Stop Using It
        keeps it out of future conversations, and Forget Forever removes it for good.
      </p>
    </Panel>
  );
}

function EmptyMap({ shown }) {
  if (!shown) return null;
  return (
    <Empty>
      <h3>Nothing on the map yet</h3>
      <p>Memories appear here once Tarnwick has seen knowledge worth reusing in this person&apos;s AI conversations.</p>
    </Empty>
  );
}

function OverviewPanel({ counts }) {
  return (
    <Panel aria-label="Selected memory">
      <h3>Pick a memory on the map</h3>
      <p data-muted="">Click a dot to read what Tarnwick remembered and decide whether the AI should keep using it.</p>
      <FigurePairs>
        <div><dt>{formatCount(counts.active + counts.stable)}</dt><dd>trusted memories</dd></div>
        <div><dt>{formatCount(counts.candidate)}</dt><dd>waiting for review</dd></div>
      </FigurePairs>
    </Panel>
  );
}

export default function MemoryMapPage() {
  const { id, userId = '' } = useParams();
  const navigate = useNavigate();
  const workspace = useAdminWorkspace();
  const [page, setPage] = useState(1);
  const [selected, setSelected] = useState(null);
  const [confirmForget, setConfirmForget] = useState(false);
  const [notice, setNotice] = useState(null);
  const { busy, run } = useBusyAction();

  const list = (query) => signedInRequest('projectMemory', { method: 'GET', query });
  const brains = useLoad(() => list(brainsQuery(id)), [id]);
  const map = useLoad(() => list(mapQuery(id, userId)), [id, userId]);
  const listed = useLoad(() => list(listPageQuery(id, userId, page)), [id, userId, page]);

  const userRows = useMemo(() => rowsOfUser(map.data, userId), [map.data, userId]);
  const rows = useMemo(() => mapRows(userRows), [userRows]);
  const loaded = userRows.length;
  const nodes = useMemo(() => mapNodes(rows), [rows]);
  const listRows = rowsOfUser(listed.data, userId);
  const brain = brainOf(brains.data, userId);
  const name = personName(brain, rows, userId);
  const reply = listed.data && typeof listed.data === 'object' ? listed.data : null;
  // Counts that arrive as text are read as numbers, unreadable ones as 0.
  const total = reply && isPresent(reply.total) ? numberOf(reply.total) : rows.length;
  const pages = reply && isPresent(reply.totalPages) ? pageCount(reply.totalPages) : listPages(total);
  const counts = standingCounts(rows);
  const caption = `${name} · ${firstText(brain, ['projectName']) || workspace.projectName(id) || 'this project'}`;

  // The list's page follows its page count down when memories go.
  useEffect(() => {
    if (reply && isPresent(reply.totalPages)) {
      const pulled = clampPage(page, reply.totalPages);
      if (pulled !== page) setPage(pulled);
    }
  }, [reply, page]);

  // After a reload the selection shows the memory as it now stands.
  const current = useMemo(() => {
    if (!selected) return null;
    const fresh = [...rows, ...itemsOf(listed.data)].find((row) => nodeId(row) === selected.key);
    return fresh || selected.row;
  }, [selected, rows, listed.data]);
  const selectedNode = selected ? nodes.find((node) => node.id === selected.key) : null;

  const select = (row) => {
    setSelected({ key: nodeId(row), row });
    setConfirmForget(false);
  };

  const moderate = (action) => {
    if (!current) return;
    if (action === 'reject' && !confirmForget) {
      setConfirmForget(true);
      return;
    }
    run('moderate', async () => {
      setNotice(null);
      try {
        const answer = await signedInRequest('projectMemoryDetail', { method: 'POST', body: moderationBody(id, current, action) });
        setNotice({ tone: 'success', text: moderationNotice(action, answer && answer.statusLabel) });
        setConfirmForget(false);
        if (action === 'quarantine' || action === 'reject') setSelected(null);
        brains.reload();
        map.reload();
        listed.reload();
      } catch (error) {
        setNotice({ tone: 'danger', text: failureText(error, MODERATION_FAILED) });
      }
    });
  };

  const loadError = map.error;
  const showEmpty = !map.loading && !loadError && rows.length === 0;
  return (
    <PageStack data-page="memory-map">
      <SectionCard title="Visual memory map" caption={caption}
        actions={<Button onClick={() => navigate(projectPath(id, '/memory'))}>Back To Memory</Button>}>
        <SummaryBox title={`Inside ${name}'s brain`} loading={map.loading && !map.data}
          sentences={mapSummary({ name, project: brainProjectName(brain), rows, loaded, total: reply ? total : undefined })} />
        {loadError ? <ErrorLine role="alert">{loadError}</ErrorLine> : null}
        {notice ? <div style={{ marginTop: 14 }}><Notice tone={notice.tone}>{notice.text}</Notice></div> : null}
        {rows.length > 0 || current ? (
          <Layout>
            {rows.length > 0
              ? <MemoryMap nodes={nodes} selectedId={selectedNode ? selectedNode.id : ''} onSelect={(node) => select(node.row)}
                  understanding={brain ? brain.understandingPercentage : 0} total={total} shownFewer={showsNewestOnly(total, loaded)} />
              : <EmptyMap shown={showEmpty} />}
            {current
              ? <MemoryPanel row={current} colour={selectedNode ? selectedNode.colour : '#8e8e93'} busy={Boolean(busy) || map.loading || listed.loading}
                  confirmForget={confirmForget} onModerate={moderate} />
              : <OverviewPanel counts={counts} />}
          </Layout>
        ) : <EmptyMap shown={showEmpty} />}
      </SectionCard>
      {total > 0 ? (
        <SectionCard title="Every memory, as a list">
          {listed.error ? <ErrorLine role="alert">{listed.error}</ErrorLine> : null}
          <Rows>
            {listRows.map((row, index) => {
              const key = nodeId(row) || `row-${index}`;
              const type = firstText(row, ['memoryType'], 'memory');
              return (
                <li key={key}>
                  <button type="button" aria-pressed={selected && selected.key === nodeId(row) ? 'true' : 'false'} onClick={() => select(row)}>
                    <span>{nodeLabel(row, type)}</span>
                    <small>{`${typeLabel(type)} · ${standingLabel(row)}`}</small>
                  </button>
                </li>
              );
            })}
          </Rows>
          <Pager>
            <span>{`Page ${page} of ${pages} · ${formatCount(total)} memories`}</span>
            <div>
              <Button disabled={page <= 1 || listed.loading} onClick={() => setPage(page - 1)}>Previous</Button>
              <Button disabled={page >= pages || listed.loading} onClick={() => setPage(page + 1)}>Next</Button>
            </div>
          </Pager>
        </SectionCard>
      ) : null}
      <Glossary terms={GLOSSARY} />
    </PageStack>
  );
}
