// The "Plain-words guide": the chosen terms (names of GLOSSARY_TERMS, in
// the order given), each with its plain-language meaning.
import styled from 'styled-components';
import { GLOSSARY_CAPTION, GLOSSARY_TERMS, GLOSSARY_TITLE } from './glossary.js';
import SectionCard from './SectionCard.jsx';

const Terms = styled.dl`
  display: grid;
  grid-template-columns: repeat(auto-fill, minmax(240px, 1fr));
  gap: 14px 22px;
  margin: 0;
  div { min-width: 0; }
  dt { font: var(--font-proTextSemiBold); font-size: 14px; }
  dd { margin: 4px 0 0; color: var(--color-text-muted); font: var(--font-proText); font-size: 13px; line-height: 1.45; }
`;

export default function Glossary({ terms }) {
  const known = terms.filter((term) => Object.hasOwn(GLOSSARY_TERMS, term));
  return (
    <SectionCard title={GLOSSARY_TITLE} caption={GLOSSARY_CAPTION}>
      <Terms>
        {known.map((term) => (
          <div key={term}>
            <dt>{term}</dt>
            <dd>{GLOSSARY_TERMS[term]}</dd>
          </div>
        ))}
      </Terms>
    </SectionCard>
  );
}
