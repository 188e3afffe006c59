// The six icon links of the tablet rail and the phone tab bar.
import { Link, useLocation } from 'react-router-dom';
import Icon from '../kit/Icon.jsx';
import { isLinkActive, workspaceLinks } from './navigation.js';

export default function WorkspaceIconLinks() {
  const { pathname } = useLocation();
  return workspaceLinks.map((link) => (
    <Link key={link.key} to={link.to} aria-current={isLinkActive(pathname, link.to, link.exact) ? 'page' : undefined}>
      <Icon name={link.key} size={20} />
      <span>{link.short}</span>
    </Link>
  ));
}
