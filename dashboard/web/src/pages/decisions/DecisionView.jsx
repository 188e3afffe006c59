// The decision view ("decisions/:recordId"): a rule read back, drawn as its
// tree and told in plain terms.
import { useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import Button from '../../kit/Button.jsx';
import Notice from '../../shared/Notice.jsx';
import { PageStack } from '../../shared/PageLayout.js';
import SectionCard from '../../shared/SectionCard.jsx';
import { useLoad } from '../../shared/useLoad.js';
import { projectPath } from '../../shared/paths.js';
import DecisionTree from './DecisionTree.jsx';
import { triggerLabel } from '../../shared/ruleCatalogue.js';
import { loadRule } from './editorData.js';
import { readRule } from './rule.js';
import { decisionTree, ruleInWords } from './ruleWords.js';

const Pills = styled.ul`
  display: flex;
  flex-wrap: wrap;
  gap: 8px;
  margin: 0 0 18px;
  padding: 0;
  list-style: none;
  li {
    padding: 4px 12px;
    border-radius: 999px;
    border: 1px solid var(--color-border);
    background: var(--color-surface-raised);
    font-size: 13px;
  }
  li span { color: var(--color-text-muted); margin-right: 6px; }
`;

const Words = styled.div`
  font-size: 14px;
  line-height: 1.5;
  p { margin: 0 0 10px; }
  ol { margin: 0; padding-left: 22px; }
  ul { margin: 0; padding-left: 0; list-style: none; }
  li { margin: 0 0 10px; }
  li div { color: var(--color-text-muted); overflow-wrap: anywhere; }
`;

const Status = styled.p`
  margin: 0;
  color: var(--color-text-muted);
`;

function PlainTerms({ rule }) {
  const words = ruleInWords(rule);
  const List = words.steps.length > 1 ? 'ol' : 'ul';
  return (
    <Words>
      <p>{words.opening}</p>
      <List>
        {words.steps.map((step, index) => (
          <li key={index}>
            <strong>{step.label}</strong>
            <div>{`If yes: ${step.yes}`}</div>
            <div>{`If no: ${step.no}`}</div>
          </li>
        ))}
      </List>
    </Words>
  );
}

export default function DecisionView() {
  const { id, recordId } = useParams();
  const navigate = useNavigate();
  const load = useLoad(() => loadRule(id, recordId), [id, recordId]);
  const rule = load.data ? readRule(load.data) : null;
  const actions = (
    <>
      <Button onClick={() => navigate(projectPath(id, '/decisions'))}>Back</Button>
      <Button onClick={() => navigate(projectPath(id, `/decisions/${encodeURIComponent(recordId)}/edit`))}>Edit Rule</Button>
    </>
  );
  if (load.loading && !rule) {
    return <SectionCard title="Decision rule" actions={actions}><Status role="status">Loading rule...</Status></SectionCard>;
  }
  if (load.error || !rule) {
    return <SectionCard title="Decision rule" actions={actions}>{load.error ? <Notice tone="danger">{load.error}</Notice> : null}</SectionCard>;
  }
  const tree = decisionTree(rule);
  return (
    <PageStack data-page="decision-view">
      <SectionCard title={rule.name || 'Decision rule'} caption={rule.description || 'How Tarnwick responds to a specific AI action.'} actions={actions}>
        <Pills aria-label="Rule summary">
          <li><span>When AI tries to</span>{triggerLabel(rule.trigger)}</li>
          <li>{rule.scopeMode === 'language-pack' ? 'Language pack' : 'Entire Project'}</li>
          <li>{rule.status === 'active' ? 'On' : 'Paused'}</li>
        </Pills>
        {tree ? <DecisionTree node={tree} /> : null}
      </SectionCard>
      {tree ? (
        <SectionCard title="What this rule does in plain terms">
          <PlainTerms rule={rule} />
        </SectionCard>
      ) : null}
    </PageStack>
  );
}
