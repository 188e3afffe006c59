// The team page's logic: who the members are, whom it can add, and the
// body of every save.
import { isObject, textOf } from '../../shared/records.js';

// The user ids of a team's `members`, in order, each once. A member is an
// object with its `userId`, or, as a team created through the API keeps
// the ids it was given, the user id itself.
export function memberIdsOf(team) {
  const ids = [];
  const members = isObject(team) && Array.isArray(team.members) ? team.members : [];
  for (const member of members) {
    const id = typeof member === 'string' ? member.trim() : textOf(member, 'userId');
    if (id && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

// The settings' users that can be offered: status (default "active") not
// "removed".
export function activeUsers(users) {
  return (Array.isArray(users) ? users : []).filter((user) => isObject(user) && textOf(user, 'id')
    && (textOf(user, 'status') || 'active') !== 'removed');
}

// The "teamUpdate" request body for the team with the given fields and the
// resulting member ids.
export function teamUpdateBody(team, { name, description }, memberIds) {
  const id = textOf(team, 'id');
  return {
    id,
    data: {
      id,
      name: String(name ?? '').trim() || textOf(team, 'name') || id,
      description: String(description ?? ''),
      status: isObject(team) ? team.status : undefined,
      users: memberIds.map((userId) => ({ userId, role: 'developer', status: 'active' })),
    },
  };
}

// Whether the confirmation text names the team exactly (surrounding spaces
// ignored on both sides). A team without a name is confirmed by its id, so
// an empty box never confirms anything.
export function confirmsTeamName(text, team) {
  const name = textOf(team, 'name').trim() || textOf(team, 'id');
  return name !== '' && String(text ?? '').trim() === name;
}
