// The Large files tab. Until its list is built, the tab shows its heading
// and the scan display.

function renderLarge() {
  const view = clear($("view-large"));
  view.append(vhead("Large files"));
  scanState(view, "Your large files");
}

// The selection bar of the Large files tab; the frame redraws it on every
// routing and drawing.
function renderSelbar() {}

// The browser's stand-in for Quick Look.
function openPreview(file) {}
