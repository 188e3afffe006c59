import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { writeLicences, writeStaticAssets } from './build-support/static-assets.js';

const root = path.dirname(fileURLToPath(import.meta.url));
// The CMake build points these into its own tree; run by hand they stay local.
const outDir = process.env.TARNWICK_WEB_OUT || path.join(root, 'dist');
const publicDir = process.env.TARNWICK_WEB_PUBLIC || path.join(root, '.public');
const licenseDir = process.env.TARNWICK_WEB_LICENSES || path.join(root, 'dist-licenses');

function tarnwickStatic() {
  return {
    name: 'tarnwick-static',
    config() {
      writeStaticAssets(root, publicDir);
    },
    generateBundle(_options, bundle) {
      const ids = [];
      for (const item of Object.values(bundle)) {
        if (item.type === 'chunk') ids.push(...item.moduleIds);
      }
      writeLicences(root, licenseDir, ids);
    },
  };
}

export default defineConfig({
  root,
  base: '/',
  publicDir,
  plugins: [tarnwickStatic()],
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: '',
    assetsInlineLimit: 0,
    sourcemap: false,
    cssCodeSplit: true,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        entryFileNames: '[hash:8].js',
        chunkFileNames: '[hash:8].js',
        assetFileNames: '[hash:8][extname]',
        // The libraries change less often than the application: two modules
        // of their own, preloaded beside the core.
        codeSplitting: {
          groups: [
            { name: 'react', test: /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/ },
            { name: 'libraries', test: /[\\/]node_modules[\\/]/ },
          ],
        },
      },
    },
  },
});
