// The settings area in chromium against the real server: the tabs and
// `?tab=`, the profile, the user editor (one's own account included) and a
// team page, on an installation without remote access.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { browserSuite, fieldShows, testInstallation, waitForRequest } from './support/harness.mjs';

const PASSWORD = 'settings and users';

const { installation, absent, skip } = await testInstallation(['adminSettings', 'userCreate', 'teamCreate', 'projectsList']);

describe('settings', { skip }, () => {
  const suite = browserSuite(installation, PASSWORD, { absent });
  let ownerId;
  before(async () => {
    ownerId = (await installation.api('adminSettings')).body.user.id;
  });

  async function signedInPage(path) {
    const watch = await suite.signedInPage();
    await watch.goto(path);
    return watch;
  }

  const main = (watch) => watch.page.locator('[data-layout] main');
  const sent = (watch, route) => watch.clientRequests().filter((entry) => entry.route === route).map((entry) => JSON.parse(entry.postData));

  test('each ?tab= shows its tab; without remote access "keys" shows the server and the key editor gives way', async () => {
    const cases = [
      ['', 'Server', 'Your Tarnwick server'],
      ['?tab=server', 'Server', 'Your Tarnwick server'],
      ['?tab=profile', 'Profile', 'Local profile'],
      ['?tab=users', 'Users', 'Users'],
      ['?tab=projects', 'Projects', 'Projects'],
      ['?tab=keys', 'Server', 'Your Tarnwick server'],
      ['?tab=nonsense', 'Server', 'Your Tarnwick server'],
    ];
    const watch = await signedInPage('/dashboard/settings');
    const page = main(watch);
    for (const [query, tab, heading] of cases) {
      const from = watch.requests.length;
      await watch.goto(`/dashboard/settings${query}`);
      // Judged once the settings (and so remoteAccessEnabled) have loaded.
      await waitForRequest(watch, (entry) => entry.route === 'adminSettings', { from });
      await page.getByRole('heading', { level: 2, name: heading, exact: true }).waitFor();
      assert.equal(await page.getByRole('tab', { selected: true }).textContent(), tab, query);
    }
    assert.deepEqual(await page.getByRole('tab').allTextContents(), ['Server', 'Profile', 'Users', 'Projects']);
    await page.getByText(installation.origin, { exact: true }).waitFor();

    await page.getByRole('tab', { name: 'Profile' }).click();
    await watch.page.waitForURL(`${installation.origin}/dashboard/settings?tab=profile`);

    await watch.goto('/dashboard/settings/keys/new');
    await watch.page.waitForURL(`${installation.origin}/dashboard/settings`);
    await page.getByRole('heading', { name: 'Your Tarnwick server' }).waitFor();
    await watch.closeClean();
  });

  test('saving the profile writes the user, then the account', async () => {
    const watch = await signedInPage('/dashboard/settings?tab=profile');
    const page = main(watch);
    const field = (label) => page.getByLabel(label, { exact: true });
    // Typing before the settings arrive would be overwritten by their load.
    await fieldShows(field('Server name'), (await installation.api('adminSettings')).body.account.name);
    await field('Server name').fill('Harbour office');
    await field('First name').fill('Ada');
    await field('Last name').fill('Quill');
    await field('Email').fill('ada@example.com');
    await page.getByRole('button', { name: 'Save profile' }).click();
    await main(watch).getByText('Local profile saved.', { exact: true }).waitFor();
    const writes = watch.clientRequests().filter((entry) => ['userUpdate', 'accountUpdate'].includes(entry.route));
    assert.deepEqual(writes.map((entry) => [entry.route, JSON.parse(entry.postData)]), [
      ['userUpdate', { id: ownerId, data: { firstName: 'Ada', lastName: 'Quill', email: 'ada@example.com' } }],
      ['accountUpdate', { id: (await installation.api('adminSettings')).body.account.id, data: { name: 'Harbour office', tarnwickMfaEnabled: false } }],
    ]);
    const settings = (await installation.api('adminSettings')).body;
    assert.deepEqual([settings.account.name, settings.user.firstName, settings.user.email], ['Harbour office', 'Ada', 'ada@example.com']);
    await watch.screenshot('settings-profile');
    await watch.closeClean();
  });

  test('one\'s own account: the notice and no role, status or save controls', async () => {
    const watch = await signedInPage(`/dashboard/settings/users/${ownerId}`);
    const page = main(watch);
    await page.getByText('This is your own account. Another admin has to change your role or status.', { exact: true }).waitFor();
    assert.equal(await page.getByLabel('What can they do').count(), 0);
    assert.equal(await page.getByLabel('Status').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Save Changes' }).count(), 0);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await watch.page.waitForURL(`${installation.origin}/dashboard/settings?tab=users`);
    await watch.closeClean();
  });

  test('inviting a user: an e-mail first, then the user is created and listed; editing sends role and status', async () => {
    const watch = await signedInPage('/dashboard/settings?tab=users');
    const page = main(watch);
    await page.getByRole('button', { name: 'Add user' }).click();
    await page.getByRole('heading', { name: 'Invite a user' }).waitFor();
    await page.getByLabel('First name').fill(' Dana ');
    await page.getByRole('button', { name: 'Send Invite' }).click();
    await page.getByText('Enter an email address first.', { exact: true }).waitFor();
    assert.deepEqual(sent(watch, 'userCreate'), []);

    await page.getByLabel('Email').fill(' dana@example.com ');
    await page.getByLabel('Last name').fill('Vale');
    await page.getByLabel('What can they do').selectOption('viewer');
    await page.getByText('Can look, cannot change anything.', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Send Invite' }).click();
    await watch.page.waitForURL(`${installation.origin}/dashboard/settings?tab=users`);
    assert.deepEqual(sent(watch, 'userCreate'), [{ data: { email: 'dana@example.com', firstName: 'Dana', lastName: 'Vale', accountRole: 'viewer' } }]);
    const row = page.getByRole('list', { name: 'Users' }).locator('li', { hasText: 'Dana Vale' });
    await row.waitFor();

    await row.getByRole('button', { name: 'Edit' }).click();
    await page.getByRole('heading', { name: 'Dana Vale' }).waitFor();
    await fieldShows(page.getByLabel('What can they do'), 'viewer');
    await page.getByLabel('What can they do').selectOption('admin');
    await page.getByLabel('Status').selectOption('invited');
    const userId = new URL(watch.page.url()).pathname.split('/').pop();
    await page.getByRole('button', { name: 'Save Changes' }).click();
    await watch.page.waitForURL(`${installation.origin}/dashboard/settings?tab=users`);
    assert.deepEqual(sent(watch, 'userUpdate'), [{
      id: userId, data: { email: 'dana@example.com', firstName: 'Dana', lastName: 'Vale', accountRole: 'admin', status: 'invited' },
    }]);

    await watch.goto('/dashboard/settings/users/no-such-user');
    await page.getByText('This user could not be found.', { exact: true }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Save Changes' }).isDisabled(), true);
    await watch.closeClean();
  });

  test('a team: renamed, a member added and removed, deleted only on its exact name', async () => {
    const project = await installation.createProject('Team home');
    const member = await installation.api('userCreate', { method: 'POST', body: { data: { email: 'sam@example.com', firstName: 'Sam', lastName: 'Reed' } } });
    const team = await installation.api('teamCreate', {
      method: 'POST', body: { projectId: project.id, name: 'Core team', description: 'The first team', users: [] },
    });
    assert.equal(team.status, 200, JSON.stringify(team.body));
    const teamId = team.body.id;

    const watch = await signedInPage(`/dashboard/teams/${teamId}`);
    const page = main(watch);
    const details = page.getByRole('region', { name: 'Team details' });
    const members = page.getByRole('region', { name: 'Members' });
    const removal = page.getByRole('region', { name: 'Delete team' });
    await fieldShows(details.getByLabel('Team name'), 'Core team');
    // The project by its name, not its id.
    await fieldShows(details.getByLabel('Project'), 'Team home');
    await members.getByText('No members yet. Add someone below.', { exact: true }).waitFor();

    await details.getByLabel('Team name').fill('  ');
    await details.getByRole('button', { name: 'Save Details' }).click();
    await details.getByText('Enter a team name.', { exact: true }).waitFor();
    await details.getByLabel('Team name').fill('  Platform team ');
    await details.getByRole('button', { name: 'Save Details' }).click();
    await details.getByText('Team details saved.', { exact: true }).waitFor();
    assert.equal(await members.getByRole('status').count(), 0, 'the message stays in its own section');

    await members.getByRole('button', { name: 'Add Member' }).isDisabled().then((disabled) => assert.ok(disabled));
    await members.getByLabel('User').selectOption({ label: 'Sam Reed' });
    await members.getByRole('button', { name: 'Add Member' }).click();
    await members.getByText('Member added to the team.', { exact: true }).waitFor();
    await members.getByRole('list', { name: 'Members' }).getByText('Sam Reed').waitFor();
    await watch.screenshot('team-page');
    await members.getByRole('button', { name: 'Remove' }).click();
    await members.getByText('Member removed from the team.', { exact: true }).waitFor();
    await members.getByText('No members yet. Add someone below.', { exact: true }).waitFor();

    const memberUser = { userId: member.body.id, role: 'developer', status: 'active' };
    assert.deepEqual(sent(watch, 'teamUpdate'), [
      { id: teamId, data: { id: teamId, name: 'Platform team', description: 'The first team', status: 'active', users: [] } },
      { id: teamId, data: { id: teamId, name: 'Platform team', description: 'The first team', status: 'active', users: [memberUser] } },
      { id: teamId, data: { id: teamId, name: 'Platform team', description: 'The first team', status: 'active', users: [] } },
    ]);

    const confirm = removal.getByLabel('Type the team name to confirm');
    const deleteButton = removal.getByRole('button', { name: 'Delete Team' });
    for (const [text, enabled] of [['platform team', false], ['Platform tea', false], ['  Platform team  ', true]]) {
      await confirm.fill(text);
      assert.equal(await deleteButton.isEnabled(), enabled, JSON.stringify(text));
    }
    const from = watch.requests.length;
    await deleteButton.click();
    await watch.page.waitForURL(`${installation.origin}/dashboard/settings`);
    await waitForRequest(watch, (entry) => entry.route === 'adminDashboard', { from });
    assert.deepEqual(sent(watch, 'teamDelete'), [{ id: teamId }]);
    assert.equal((await installation.api('teamGet', { query: { id: teamId } })).status, 404);

    await watch.goto(`/dashboard/teams/${teamId}`);
    await page.getByRole('heading', { name: 'Team not found' }).waitFor();
    await page.getByText('This team is no longer on the account.', { exact: true }).waitFor();
    await watch.closeClean();
  });

  test('a team created with user ids lists those members; removing one keeps the others', async () => {
    const project = await installation.createProject('Id team home');
    const created = [];
    for (const [email, firstName] of [['ida@example.com', 'Ida'], ['jo@example.com', 'Jo']]) {
      const reply = await installation.api('userCreate', { method: 'POST', body: { data: { email, firstName, lastName: 'Marrow' } } });
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
      created.push(reply.body.id);
    }
    const team = await installation.api('teamCreate', {
      method: 'POST', body: { projectId: project.id, name: 'Id team', users: created },
    });
    assert.equal(team.status, 200, JSON.stringify(team.body));
    const teamId = team.body.id;

    const watch = await signedInPage(`/dashboard/teams/${teamId}`);
    const page = main(watch);
    const details = page.getByRole('region', { name: 'Team details' });
    const members = page.getByRole('region', { name: 'Members' });
    await fieldShows(details.getByLabel('Project'), 'Id team home');
    const list = members.getByRole('list', { name: 'Members' });
    await list.getByText('Ida Marrow').waitFor();
    await list.getByText('Jo Marrow').waitFor();
    assert.equal(await members.getByText('No members yet. Add someone below.').count(), 0);
    // Neither is offered again.
    const offered = await members.getByLabel('User').locator('option').allTextContents();
    assert.deepEqual(offered.filter((label) => ['Ida Marrow', 'Jo Marrow'].includes(label)), []);

    await list.getByRole('listitem').filter({ hasText: 'Ida Marrow' }).getByRole('button', { name: 'Remove' }).click();
    await members.getByText('Member removed from the team.', { exact: true }).waitFor();
    assert.deepEqual(sent(watch, 'teamUpdate').map((body) => body.data.users), [[{ userId: created[1], role: 'developer', status: 'active' }]]);
    await list.getByText('Jo Marrow').waitFor();
    await list.getByText('Ida Marrow').waitFor({ state: 'detached' });
    await watch.closeClean();
  });
});
