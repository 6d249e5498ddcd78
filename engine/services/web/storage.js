// The storage tabs: Overview, Large files, System Data and Apps, drawn from
// the whole-Mac storage scan. The Agents tab's script runs first and lends
// its facilities through window.tarn; without them this script does nothing.
// Every name, path and label from the scan is set as text, never as markup.
(() => {
"use strict";
const tarn = window.tarn;
if (!tarn) return;
const {lost, pollDelay, LOST_HEADER, $, el, nameEl, plainText, clear, fill, svg, fmt, fmtFloor, plural, ago, tween, toast, api, checkIcon, state, hooks, REDUCED,
  current, autoBytes, floorPhrase, openSheet, renderHeader, shown, inkFor} = tarn;
<!-- include: storage_util.js -->
<!-- include: storage_frame.js -->
<!-- include: files.js -->
<!-- include: overview.js -->
<!-- include: large.js -->
<!-- include: system.js -->
<!-- include: apps.js -->
start();
})();
