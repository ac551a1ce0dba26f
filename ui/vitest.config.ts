import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'happy-dom',
    // The page as the desktop shell serves it; tests of the browser fallback change the URL.
    environmentOptions: { happyDOM: { url: 'app://main/index.html' } },
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/testing/setup.ts'],
  },
});
