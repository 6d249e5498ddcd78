// Lint of the dashboard page's scripts (engine/services/web). Each script
// file is an ES module: its imports and exports name what it takes from the
// other files and what it gives them, and cmake/embed_web.cc joins the
// modules into the page's two inline scripts. The page also runs in the
// app's web engine (Chromium 102), so the syntax stops at ES2022.
const js = require("@eslint/js");
const globals = require("globals");

module.exports = [
  // The storage tabs' script is the frame the tool joins their modules into.
  {ignores: ["engine/services/web/storage.js"]},
  {
    files: ["engine/services/web/**/*.js"],
    ...js.configs.recommended,
    languageOptions: {ecmaVersion: 2022, sourceType: "module", globals: globals.browser},
    rules: {
      ...js.configs.recommended.rules,
      "no-unused-vars": ["error", {args: "none", caughtErrors: "none"}],
      "eqeqeq": ["error", "always", {null: "ignore"}],
      "no-var": "error",
      "prefer-const": "error",
    },
  },
];
