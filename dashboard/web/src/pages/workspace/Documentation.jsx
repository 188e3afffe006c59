// The documentation page ("/dashboard/documentation"): a line on where the
// commands come from, then five fixed cards, no API call. Commands are set
// as code.
import styled from 'styled-components';
import { PageStack } from '../../shared/PageLayout.js';
import SectionCard from '../../shared/SectionCard.jsx';
import { commandSegments } from './documentation.js';

const CARDS = [
  {
    title: 'Tarnwick on your machine',
    caption: 'Native guardrails, project context and conversation memory for every project.',
    text: 'Install the universal VS Code extension and run Tarnwick: Init in each project. It installs one shared native backend for your OS user, then starts the project\'s native watcher. Closing the editor does not stop the backend. Each project\'s policies, context and memory remain scoped to that project.',
  },
  {
    title: 'Terminal and agent connections',
    caption: 'The daemon, CLI and MCP tools have no separately installed runtime dependencies.',
    text: 'Run tarnwick-server start to start the shared backend. From a new project, run tarnwick init, then tarnwick service start. Use tarnwick context refresh, tarnwick context get, tarnwick sync and tarnwick status. Hosts that support MCP launch tarnwick mcp from the bound project; the extension also installs native lifecycle hooks. These integrations do not launch or charge a model.',
  },
  {
    title: 'Local or LAN server',
    caption: 'Connection settings live in the private global config/config.json.',
    text: 'The default listener is 127.0.0.1:47770. Use Tarnwick: Configure Local or LAN Server to open its configuration. For a shared LAN host, configure a TLS certificate and private key and a non-loopback listener. On a client set serverUrl, serverToken and, for your own certificate authority, serverCaFile. A remote failure is reported; Tarnwick does not switch silently to another database.',
  },
  {
    title: 'Access and retained data',
    caption: 'Owner-only local files, authenticated API requests and explicit sharing.',
    text: 'The server owner manages projects, guardrails and revocable client keys. Client keys grant account-level access to registered projects; every runtime write also needs its project key. Each client identity has its own conversation-memory scope. Team recall requires shared team membership and an explicitly shared conversation. This dashboard is delivered from the native release\'s integrity-checked resource library. SQLite storage and retention bounds are configured on its host.',
  },
  {
    title: 'Lifecycle controls',
    caption: 'Stop only the component you mean to stop.',
    text: 'tarnwick service stop stops the current project\'s watcher. tarnwick-server stop stops the local shared backend and preserves its database. A client cannot use this command to stop a configured remote server. tarnwick-server dashboard writes a private launch file for your browser. tarnwick licenses prints the bundled legal notices.',
  },
];

const Paragraph = styled.p`
  margin: 0;
  font: var(--font-proText);
  font-size: 14px;
  line-height: 1.6;
  max-width: 78ch;
  code {
    padding: 1px 6px;
    border-radius: 6px;
    background: var(--color-surface-raised);
    font-family: ui-monospace, "SFMono-Regular", Menlo, Consolas, monospace;
    font-size: 13px;
    -webkit-box-decoration-break: clone;
    box-decoration-break: clone;
  }
`;

const Intro = styled(Paragraph)`
  color: var(--color-text-muted);
`;

function WithCommands({ text }) {
  return commandSegments(text).map((segment, index) => (segment.command
    ? <code key={index}>{segment.text}</code>
    : segment.text));
}

export default function Documentation() {
  return (
    <PageStack data-page="documentation">
      <Intro data-docs-intro>
        The <code>tarnwick</code> commands and the editor&rsquo;s &ldquo;Tarnwick:&rdquo; commands below come with the
        agent-side tools, installed separately; this server&rsquo;s own operations are listed
        by <code>tarnwick-server --help</code>.
      </Intro>
      {CARDS.map((card) => (
        <SectionCard key={card.title} title={card.title} caption={card.caption}>
          <Paragraph><WithCommands text={card.text} /></Paragraph>
        </SectionCard>
      ))}
    </PageStack>
  );
}
