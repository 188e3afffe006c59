// The pages of one layout, from the shared route table. A page that fails
// to load or render is reported in its place until the path changes.
import { Suspense } from 'react';
import { Navigate, Route, Routes, useLocation } from 'react-router-dom';
import styled from 'styled-components';
import ErrorBoundary from '../kit/ErrorBoundary.jsx';
import { DASHBOARD } from '../shared/paths.js';
import { moduleView } from './moduleViews.jsx';
import { replacedRoutes, routesFor } from './routes.js';

const Loading = styled.div`
  padding: 28px;
  color: var(--color-text-muted);
`;

function PageElement({ entry }) {
  const Page = moduleView(entry.load);
  return <Page pageName={entry.name} {...entry.props} />;
}

const Failed = styled.p`
  margin: 0;
  color: var(--color-danger);
`;

export default function PageRoutes({ layout }) {
  const { pathname } = useLocation();
  return (
    <ErrorBoundary key={pathname} fallback={<Failed role="alert">Could not load this view.</Failed>}>
      <Suspense fallback={<Loading role="status">Loading…</Loading>}>
        <Routes>
          {routesFor(layout).map((entry) => (entry.path === ''
            ? <Route key="index" index element={<PageElement entry={entry} />} />
            : <Route key={entry.path} path={entry.path} element={<PageElement entry={entry} />} />))}
          {replacedRoutes.map(([from, to]) => <Route key={from} path={from} element={<Navigate to={to} replace />} />)}
          <Route path="*" element={<Navigate to={DASHBOARD} replace />} />
        </Routes>
      </Suspense>
    </ErrorBoundary>
  );
}
