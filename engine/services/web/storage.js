// The storage tabs: Overview, Large files, System Data and Apps, drawn from
// the whole-Mac storage scan. The Agents tab's script runs first and lends
// what these modules import from it through window.tarn; without it this
// script does nothing. Every name, path and label from the scan is set as
// text, never as markup.
(() => {
"use strict";
if (!window.tarn) return;
<!-- modules: storage_util.js storage_frame.js files.js overview.js large.js system.js apps.js -->
start();
})();
