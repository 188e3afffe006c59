// One record of a project collection ("receipts", "decisions", "responses",
// "tasks", "context" or "memory") with its fields, local paths masked.
// Given `kind` by the route table; the navigation state may carry `from`,
// the list view to return to (only a dashboard path is followed).
import { useLocation, useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import Button from '../../kit/Button.jsx';
import Notice from '../../shared/Notice.jsx';
import { normaliseKeys } from '../../api/normalise.js';
import { signedInRequest } from '../../api/session.js';
import DecisionPill from '../../shared/DecisionPill.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import { safeFrom } from '../../shared/navigationState.js';
import { useLoad } from '../../shared/useLoad.js';
import { RECALL_PREFIX, isPathwayId, loadMemoryDetail } from '../../shared/memoryDetail.js';
import { projectPath } from '../../shared/paths.js';
import GuidanceView from './GuidanceView.jsx';
import { collections, humanise, recordView } from './recordFields.js';

const Heading = styled.div`
  display: flex;
  flex-wrap: wrap;
  align-items: center;
  gap: 10px;
  margin: 0 0 16px;
  h3 { margin: 0; font: var(--font-semiBold); font-size: 18px; overflow-wrap: anywhere; }
`;

const Grid = styled.dl`
  display: grid;
  grid-template-columns: repeat(auto-fill, minmax(220px, 1fr));
  gap: 14px 18px;
  margin: 0;
  div { min-width: 0; }
  div[data-wide='true'] { grid-column: 1 / -1; }
  dt { color: var(--color-text-muted); font-size: 12px; margin: 0 0 3px; }
  dd { margin: 0; overflow-wrap: anywhere; font-size: 14px; }
  div[data-wide='true'] dd { font: var(--font-proText); font-size: 14px; white-space: pre-wrap; }
`;

const Status = styled.p`
  margin: 0;
  color: var(--color-text-muted);
`;

// A memory id as the desktop links write it ("pathway:<id>", "recall:<id>")
// is looked up as the desktop detail does (pathway, recall, then session);
// the record shown is its first item over the pathway's own fields.
async function loadMemoryRecord(projectId, recordId) {
  const route = collections.memory.detailRoute;
  const detail = await loadMemoryDetail((query) => signedInRequest(route, { method: 'GET', query }), projectId, recordId);
  const [first] = detail.items;
  if (!first) throw new Error('That item could not be found.');
  return normaliseKeys({ ...(detail.pathway || {}), ...first });
}

// One record through its collection's read route and the key normaliser.
export async function loadRecord(kind, projectId, recordId) {
  const spec = collections[kind];
  if (kind === 'memory' && (isPathwayId(recordId) || String(recordId).startsWith(RECALL_PREFIX))) {
    return loadMemoryRecord(projectId, recordId);
  }
  const query = kind === 'memory' ? { projectId, sessionKeyHash: recordId } : { projectId, id: recordId };
  const reply = await signedInRequest(spec.detailRoute, { method: 'GET', query });
  if (!reply || !reply.item || typeof reply.item !== 'object') throw new Error('That item could not be found.');
  return normaliseKeys(reply.item);
}

export default function RecordDetail({ kind }) {
  const { id, recordId } = useParams();
  const location = useLocation();
  const navigate = useNavigate();
  const spec = collections[kind] || collections.receipts;
  const from = safeFrom(location.state);
  const load = useLoad(() => loadRecord(kind, id, recordId), [kind, id, recordId]);
  const actions = (
    <>
      <Button onClick={() => navigate(from || projectPath(id, `/${kind}`))}>{`Back To ${spec.listLabel}`}</Button>
      {spec.editable ? (
        <Button onClick={() => navigate(projectPath(id, `/${kind}/${encodeURIComponent(recordId)}/edit`), { state: from ? { from } : undefined })}>Edit</Button>
      ) : null}
    </>
  );
  let content;
  if (load.loading && !load.data) content = <Status role="status">Loading details...</Status>;
  else if (load.error || !load.data) content = <Notice tone="danger">{humanise(load.error) || load.error || 'That item could not be found.'}</Notice>;
  else {
    const view = recordView(kind, load.data);
    content = (
      <>
        <Heading>
          <h3>{view.heading}</h3>
          {view.pill ? <DecisionPill text={view.pill} /> : null}
        </Heading>
        <Grid>
          {view.fields.map((entry) => (
            <div key={entry.label} data-wide={entry.wide ? 'true' : 'false'} data-field={entry.label}>
              <dt>{entry.label}</dt>
              <dd>{entry.value}</dd>
            </div>
          ))}
        </Grid>
        {kind === 'context' ? <GuidanceView item={load.data} /> : null}
      </>
    );
  }
  return <SectionCard title={spec.title} caption={spec.caption} actions={actions}>{content}</SectionCard>;
}
