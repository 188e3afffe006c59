// A section of a page: a title, an optional one-line caption (cut with an
// ellipsis), optional actions at the right, and the content.
import styled from 'styled-components';

const Card = styled.section`
  margin: 0 0 20px;
  padding: 20px 22px;
  border: 1px solid var(--color-border);
  border-radius: var(--radius-card);
  background: var(--color-surface);
  min-width: 0;
`;

const Head = styled.header`
  display: flex;
  align-items: flex-start;
  justify-content: space-between;
  gap: 12px;
  margin: 0 0 16px;
  > div:first-child { min-width: 0; }
  h2, h3 { margin: 0; font: var(--font-semiBold); font-size: 19px; overflow-wrap: anywhere; }
  p {
    margin: 4px 0 0;
    color: var(--color-text-muted);
    font-size: 14px;
    white-space: nowrap;
    overflow: hidden;
    text-overflow: ellipsis;
  }
`;

const Actions = styled.div`
  display: flex;
  flex-wrap: wrap;
  gap: 8px;
  justify-content: flex-end;
`;

export default function SectionCard({ title, caption, actions, children, headingLevel = 2, ...props }) {
  const Heading = `h${headingLevel}`;
  return (
    <Card aria-label={typeof title === 'string' ? title : undefined} {...props}>
      <Head>
        <div>
          <Heading>{title}</Heading>
          {caption ? <p title={typeof caption === 'string' ? caption : undefined}>{caption}</p> : null}
        </div>
        {actions ? <Actions>{actions}</Actions> : null}
      </Head>
      {children}
    </Card>
  );
}
