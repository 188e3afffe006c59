// The tabs of the settings page and which one a `?tab=` value shows.

export const SETTINGS_TABS = Object.freeze([
  { key: 'server', label: 'Server' },
  { key: 'profile', label: 'Profile' },
  { key: 'users', label: 'Users' },
  { key: 'keys', label: 'LAN access', remoteOnly: true },
  { key: 'projects', label: 'Projects' },
]);

// The tabs shown: "LAN access" only when remote access is enabled.
export function visibleTabs(remoteAccessEnabled) {
  return SETTINGS_TABS.filter((tab) => !tab.remoteOnly || remoteAccessEnabled === true);
}

// The tab a query value shows: itself when it is shown, else "server".
export function currentTab(value, remoteAccessEnabled) {
  return visibleTabs(remoteAccessEnabled).some((tab) => tab.key === value) ? value : 'server';
}
