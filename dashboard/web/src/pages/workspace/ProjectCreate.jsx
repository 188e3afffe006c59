// The project creation wizard ("/dashboard/projects/new"): name it, pick
// its language packs, review and create; then the two keys, shown once.
// The keys live only in this page's state.
import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import styled from 'styled-components';
import { signedInRequest } from '../../api/session.js';
import Button from '../../kit/Button.jsx';
import StepTabs from '../../kit/StepTabs.jsx';
import { TextArea, TextField } from '../../kit/Field.jsx';
import Notice from '../../shared/Notice.jsx';
import { PageStack } from '../../shared/PageLayout.js';
import SecretRow from '../../shared/SecretRow.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import { useAdminWorkspace } from '../../shared/useAdminWorkspace.js';
import { failureText, useBusyAction } from '../../shared/useBusyAction.js';
import { useLoad } from '../../shared/useLoad.js';
import { DASHBOARD, projectPath } from '../../shared/paths.js';
import { languagePacksToSend, offeredPacks } from './languagePacks.js';
import { textOf } from '../../shared/records.js';

const STEPS = [
  { title: 'Name It', caption: 'What are you building?' },
  { title: 'What It Is Made Of', caption: 'Pick everything that sounds like your project.' },
  { title: 'Review And Create', caption: 'Check everything looks right, then create your project.' },
];


const StepBody = styled.div`
  display: grid;
  gap: 16px;
  max-width: 720px;
  h3 { margin: 0; font: var(--font-semiBold); font-size: 16px; }
  > p { margin: 0; color: var(--color-text-muted); font: var(--font-proText); font-size: 14px; }
`;

const Tiles = styled.div`
  display: grid;
  grid-template-columns: repeat(auto-fill, minmax(220px, 1fr));
  gap: 10px;
  label {
    display: flex;
    gap: 10px;
    align-items: flex-start;
    padding: 12px 14px;
    border-radius: 14px;
    border: 1px solid var(--color-border);
    background: var(--color-surface-raised);
    cursor: pointer;
  }
  label:has(input:checked) { border-color: var(--color-accent); }
  input { margin-top: 3px; accent-color: #7c5cff; }
  strong { display: block; font: var(--font-proTextSemiBold); font-size: 14px; overflow-wrap: anywhere; }
  span { color: var(--color-text-muted); font: var(--font-proText); font-size: 13px; }
`;

const Review = styled.dl`
  display: grid;
  grid-template-columns: minmax(110px, auto) 1fr;
  gap: 8px 16px;
  margin: 0;
  dt { color: var(--color-text-muted); font: var(--font-proTextMedium); font-size: 14px; }
  dd { margin: 0; font: var(--font-proText); font-size: 14px; overflow-wrap: anywhere; }
`;

const Bullets = styled.ul`
  margin: 0;
  padding-left: 20px;
  display: grid;
  gap: 6px;
  li { font: var(--font-proText); font-size: 14px; line-height: 1.45; }
`;

const Buttons = styled.div`
  display: flex;
  flex-wrap: wrap;
  gap: 10px;
  margin-top: 20px;
`;

function PackTiles({ packs, chosen, onToggle }) {
  return (
    <Tiles role="group" aria-label="Language packs">
      {packs.map((pack) => (
        <label key={pack.id}>
          <input type="checkbox" checked={chosen.includes(pack.id)} onChange={() => onToggle(pack.id)} />
          <div>
            <strong>{pack.name}</strong>
            <span>{pack.line}</span>
          </div>
        </label>
      ))}
    </Tiles>
  );
}

function KeyPanel({ created }) {
  const navigate = useNavigate();
  return (
    <SectionCard title="Create a project" caption="A few friendly questions and your project is protected.">
      <StepBody>
        <Notice tone="success">Your project is ready. Copy the keys now; full keys are only shown once.</Notice>
        <p>{created.projectKey && created.apiKey
          ? 'These two keys connect your computer to the project. They are shown this once and never again.'
          : 'This key connects your computer to the project. It is shown this once and never again.'}</p>
        {created.projectKey ? <SecretRow label="One-time project key" value={created.projectKey} copiedMessage="Project key copied." /> : null}
        {created.apiKey ? <SecretRow label="Account API key" value={created.apiKey} copiedMessage="Account API key copied." /> : null}
      </StepBody>
      <Buttons>
        <Button onClick={() => navigate(projectPath(created.id))}>Open Project</Button>
        <Button onClick={() => navigate(`${DASHBOARD}/projects`)}>Back To Projects</Button>
      </Buttons>
    </SectionCard>
  );
}

export default function ProjectCreate() {
  const navigate = useNavigate();
  const workspace = useAdminWorkspace();
  const catalogue = useLoad(() => signedInRequest('languagePacks', { method: 'GET' }), []);
  const { busy, run } = useBusyAction();
  const [step, setStep] = useState(0);
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [chosen, setChosen] = useState([]);
  const [stepError, setStepError] = useState('');
  const [createError, setCreateError] = useState('');
  const [created, setCreated] = useState(null);

  if (created) return <PageStack data-page="project-create"><KeyPanel created={created} /></PageStack>;

  const catalogueReady = !catalogue.loading || catalogue.data !== null;
  const packs = offeredPacks(catalogue.error ? null : catalogue.data?.items);
  const chosenNames = chosen.map((id) => packs.find((pack) => pack.id === id)?.name || id);
  const trimmedName = name.trim();
  const trimmedDescription = description.trim();

  const toggle = (id) => setChosen((list) => (list.includes(id) ? list.filter((item) => item !== id) : [...list, id]));
  const next = () => {
    if (step === 0 && !trimmedName) {
      setStepError('Give your project a name first.');
      return;
    }
    setStepError('');
    setStep(step + 1);
  };
  const back = (to) => {
    setStepError('');
    setStep(to);
  };
  const create = () => run('create', async () => {
    setCreateError('');
    try {
      const reply = await signedInRequest('projectCreate', {
        method: 'POST',
        body: { name: trimmedName, description: trimmedDescription, status: 'active', languagePacks: languagePacksToSend(chosen) },
      });
      setCreated({ id: textOf(reply, 'id'), projectKey: textOf(reply, 'projectKey'), apiKey: textOf(reply, 'apiKey') });
      workspace.reload();
    } catch (error) {
      setCreateError(failureText(error, 'Could not create the project.'));
    }
  });

  return (
    <PageStack data-page="project-create">
      <SectionCard title="Create a project" caption="A few friendly questions and your project is protected.">
        <StepTabs steps={STEPS.map((item) => item.title)} current={step} onChoose={back} />
        <StepBody>
          <h3>{STEPS[step].title}</h3>
          <p>{STEPS[step].caption}</p>
          {step === 0 ? (
            <>
              <TextField label="Project name" placeholder="Example: My company website" value={name} onChange={setName} />
              <TextArea label="What is it? (optional)" value={description} onChange={setDescription} height={96} />
            </>
          ) : null}
          {step === 1 ? (
            <>
              <p>Project files and documentation protection is always included.</p>
              {catalogueReady
                ? <PackTiles packs={packs} chosen={chosen} onToggle={toggle} />
                : <p role="status">Loading language packs…</p>}
              <p>You can change these later in the project settings.</p>
            </>
          ) : null}
          {step === 2 ? (
            <>
              <Review>
                <dt>Project name</dt>
                <dd>{trimmedName || 'Untitled project'}</dd>
                {trimmedDescription ? <><dt>What it is</dt><dd>{trimmedDescription}</dd></> : null}
                <dt>Made of</dt>
                <dd>{['Project files and documentation', ...chosenNames].join(', ')}</dd>
              </Review>
              <h3>What happens when you create it</h3>
              <Bullets>
                <li>Starting rules are installed for everything you picked.</li>
                <li>Two keys are made that connect your computer to this project.</li>
                <li>AI tools follow the rules from their very first session.</li>
              </Bullets>
            </>
          ) : null}
          {stepError ? <Notice tone="danger">{stepError}</Notice> : null}
          {createError ? <Notice tone="danger">{createError}</Notice> : null}
        </StepBody>
        <Buttons>
          {step === 0
            ? <Button onClick={() => navigate(`${DASHBOARD}/projects`)}>Cancel</Button>
            : <Button onClick={() => back(step - 1)}>Back</Button>}
          {step < STEPS.length - 1
            ? <Button onClick={next}>Next</Button>
            : <Button onClick={create} disabled={busy === 'create'}>Create Project</Button>}
        </Buttons>
      </SectionCard>
    </PageStack>
  );
}
