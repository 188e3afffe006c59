// "Pick a starting point": the starting points grouped by action.
import styled from 'styled-components';
import ChoiceTiles from '../../kit/ChoiceTiles.jsx';
import { startingPointGroups } from '../../shared/ruleCatalogue.js';

const Heading = styled.h3`
  margin: 0 0 12px;
  font: var(--font-semiBold);
  font-size: 16px;
`;

const Group = styled.div`
  margin: 0 0 18px;
  h4 { margin: 0; font: var(--font-semiBold); font-size: 15px; color: var(--group-colour); }
  p { margin: 2px 0 10px; color: var(--color-text-muted); font-size: 13px; }
`;

export default function StartingPointPicker({ chosen, onChoose }) {
  return (
    <div>
      <Heading>Pick a starting point</Heading>
      {startingPointGroups.map((group) => (
        <Group key={group.label} style={{ '--group-colour': group.colour }}>
          <h4>{group.label}</h4>
          <p>{group.caption}</p>
          <ChoiceTiles label={group.label} value={chosen} onChange={onChoose} minWidth="220px"
            options={group.points.map((point) => ({ value: point.id, label: point.name, line: point.description, colour: group.colour }))} />
        </Group>
      ))}
    </div>
  );
}
