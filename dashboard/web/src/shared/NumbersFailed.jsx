// The section a page of figures shows when its numbers could not be loaded.
import { FigureBlock } from './PageLayout.js';
import SectionCard from './SectionCard.jsx';

export default function NumbersFailed({ error }) {
  return (
    <SectionCard title="These numbers aren't loading" caption="The dashboard couldn't reach the Tarnwick service.">
      <FigureBlock><p role="alert">{`Try refreshing in a minute. If it keeps happening, share this with your team: ${error}`}</p></FigureBlock>
    </SectionCard>
  );
}
