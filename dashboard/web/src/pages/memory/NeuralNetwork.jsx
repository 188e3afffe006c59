// The neural network page ("/dashboard/neural-network"): recall settings,
// recall insights, a memory browser and a recall preview for one project of
// the workspace. Changing the project starts the tab afresh.
import { useState } from 'react';
import styled from 'styled-components';
import { SelectField } from '../../kit/Field.jsx';
import { MessageLine, PageStack } from '../../shared/PageLayout.js';
import SectionCard from '../../shared/SectionCard.jsx';
import TabRow from '../../shared/TabRow.jsx';
import { useAdminWorkspace } from '../../shared/useAdminWorkspace.js';
import { projectChoices, projectIdOf, projectsOf } from '../../shared/records.js';
import MemoryBrowser from './MemoryBrowser.jsx';
import RecallInsightsTab from './RecallInsightsTab.jsx';
import RecallManagement from './RecallManagement.jsx';
import RecallPreview from './RecallPreview.jsx';

const TABS = [
  { key: 'management', label: 'Management', Tab: RecallManagement },
  { key: 'insights', label: 'Insights', Tab: RecallInsightsTab },
  { key: 'browser', label: 'Memory browser', Tab: MemoryBrowser },
  { key: 'preview', label: 'Preview recall', Tab: RecallPreview },
];

const Controls = styled.div`
  display: flex;
  flex-wrap: wrap;
  align-items: flex-end;
  justify-content: space-between;
  gap: 14px;
  > div:last-child { width: 280px; max-width: 100%; }
`;

export default function NeuralNetwork() {
  const workspace = useAdminWorkspace();
  const [tab, setTab] = useState('management');
  const [chosen, setChosen] = useState('');
  const projects = projectsOf(workspace.dashboard);

  if (projects.length === 0) {
    return (
      <SectionCard title="Neural Network" caption="Reuse what your sessions already figured out, matched by exact file content." data-page="neural-network">
        {workspace.loading && !workspace.dashboard
          ? <MessageLine role="status">Loading projects...</MessageLine>
          : <MessageLine>{workspace.error || 'Install Tarnwick into a workspace to create a project first; its memory settings appear here.'}</MessageLine>}
      </SectionCard>
    );
  }

  const ids = projects.map(projectIdOf);
  const projectId = ids.includes(chosen) ? chosen : ids[0];
  const { Tab } = TABS.find((entry) => entry.key === tab);
  return (
    <PageStack data-page="neural-network">
      <Controls>
        <TabRow label="Neural network" tabs={TABS} current={tab} onChoose={setTab} />
        <SelectField label="Project" value={projectId} onChange={setChosen}
          options={projectChoices(projects)} />
      </Controls>
      <Tab key={`${tab}:${projectId}`} projectId={projectId} />
    </PageStack>
  );
}
