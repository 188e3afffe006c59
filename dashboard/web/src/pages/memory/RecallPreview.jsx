// The neural network's Preview recall tab: what would cross into a new
// session for a set of files. Read-only.
import { useState } from 'react';
import styled from 'styled-components';
import { signedInRequest } from '../../api/session.js';
import Button from '../../kit/Button.jsx';
import { TextArea } from '../../kit/Field.jsx';
import FormStack from '../../kit/FormStack.js';
import { compactCount, formatCount } from '../../shared/format.js';
import { MessageLine } from '../../shared/PageLayout.js';
import Pill from '../../shared/Pill.jsx';
import { numberOrZero } from '../../shared/plural.js';
import SectionCard from '../../shared/SectionCard.jsx';
import { failureText, useBusyAction } from '../../shared/useBusyAction.js';
import { firstText } from './memoryRows.js';
import { previewQuery } from './recallSettings.js';

const PREVIEW_FAILED = 'Could not run preview.';

const Items = styled.ul`
  list-style: none;
  margin: 0;
  padding: 0;
  display: grid;
  gap: 8px;
  li {
    display: flex;
    flex-wrap: wrap;
    align-items: center;
    gap: 6px 12px;
    padding: 10px 14px;
    border: 1px solid var(--color-border);
    border-radius: var(--radius-control);
    font-size: 14px;
  }
  li > div { flex: 1 1 260px; min-width: 0; overflow-wrap: anywhere; }
  small { display: block; color: var(--color-text-muted); font-size: 12px; }
`;

const Pills = styled.div`
  display: flex;
  flex-wrap: wrap;
  gap: 6px;
`;

export default function RecallPreview({ projectId }) {
  const [text, setText] = useState('');
  const [result, setResult] = useState(null);
  const [error, setError] = useState('');
  const { busy, run } = useBusyAction();

  const preview = () => {
    const query = previewQuery(projectId, text);
    if (!query) return;
    run('preview', async () => {
      setError('');
      try {
        const reply = await signedInRequest('recallPreview', { method: 'GET', query });
        setResult(reply && typeof reply === 'object' ? reply : {});
      } catch (failure) {
        setResult(null);
        setError(failureText(failure, PREVIEW_FAILED));
      }
    });
  };

  const items = result && Array.isArray(result.items) ? result.items.filter((item) => item && typeof item === 'object') : [];
  const dropped = numberOrZero(result && result.droppedByCap);
  return (
    <SectionCard title="Preview recall" data-tab="preview"
      caption="See what would cross into a new session for a set of files. Read-only, nothing is changed.">
      <FormStack>
        <TextArea label="File paths, one per line" value={text} onChange={setText} height={110}
          placeholder={'src/app/main.ts\nserver/api/routes.cpp'} />
        <div>
          <Button disabled={Boolean(busy) || text.trim() === ''} onClick={preview}>{busy ? 'Checking' : 'Preview Recall'}</Button>
        </div>
        {error ? <MessageLine $error role="alert">{error}</MessageLine> : null}
        {result ? (
          <>
            <Pills aria-label="Preview figures">
              <Pill colour="#30d158">{`${formatCount(items.length)} would cross over`}</Pill>
              <Pill colour="#64d2ff">{`about ${compactCount(result.tokenEstimate)} of ${compactCount(result.tokenBudget)} budget`}</Pill>
              {dropped > 0 ? <Pill colour="#ff9f0a">{`${formatCount(dropped)} withheld by budget`}</Pill> : null}
            </Pills>
            {items.length > 0 ? (
              <Items>
                {items.map((item, index) => (
                  <li key={firstText(item, ['id', 'memoryId']) || index}>
                    <div>
                      {firstText(item, ['summary', 'kind', 'conversationLabel'], 'Memory')}
                      {firstText(item, ['filePath']) ? <small>{firstText(item, ['filePath'])}</small> : null}
                    </div>
                    <Pill colour="#64d2ff">{`confirmed ${formatCount(item.corroborationCount)}x`}</Pill>
                    {item.stale === true || item.stale === 'true' ? <Pill colour="#ff9f0a">stale</Pill> : null}
                  </li>
                ))}
              </Items>
            ) : <MessageLine>Nothing would cross over for those files yet.</MessageLine>}
          </>
        ) : null}
      </FormStack>
    </SectionCard>
  );
}
