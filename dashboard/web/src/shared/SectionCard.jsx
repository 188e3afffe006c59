// A section of a page: a title, an optional caption (wrapped over as many
// lines as it needs, so a phone shows it whole), optional actions at the
// right, and the content. The section is named by its title for assistive
// tools.
import { useId } from 'react';
import styled from 'styled-components';

const Card = styled.section`
  min-width: 0;
  padding: 20px 22px;
  border: 1px solid var(--color-border);
  border-radius: var(--radius-card);
  background: var(--color-surface);
`;

const Head = styled.header`
  display: flex;
  align-items: flex-start;
  gap: 12px;
  margin: 0 0 16px;
  > div:first-child { flex: 1; min-width: 0; }
  h2, h3 { margin: 0; font: var(--font-semiBold); font-size: 17px; overflow-wrap: anywhere; }
  p {
    margin: 4px 0 0;
    color: var(--color-text-muted);
    font: var(--font-proText);
    font-size: 13px;
    line-height: 1.45;
    overflow-wrap: anywhere;
  }
`;

const Actions = styled.div`
  display: flex;
  flex-wrap: wrap;
  gap: 8px;
  justify-content: flex-end;
`;

// level: the heading level of the title (2 by default).
export default function SectionCard({ title, caption, actions, level = 2, children, className, ...rest }) {
  const headingId = useId();
  const Heading = level === 3 ? 'h3' : 'h2';
  return (
    <Card aria-labelledby={headingId} className={className} {...rest}>
      <Head>
        <div>
          <Heading id={headingId}>{title}</Heading>
          {caption ? <p>{caption}</p> : null}
        </div>
        {actions ? <Actions>{actions}</Actions> : null}
      </Head>
      {children}
    </Card>
  );
}
