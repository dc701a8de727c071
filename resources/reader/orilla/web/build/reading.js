/* Reading the page with a screen reader. The desktop's screen reader gets
   no text from the web engine's bridge (it offers text only for editable
   fields), so it cannot read the page on its own: it speaks only what takes
   the focus. Each text of the page is therefore a focus stop named by its
   text, and the arrow keys move through them in reading order: the page's
   title (described by its number, "Page 2 of 5"), then each heading,
   paragraph, quotation, list item and picture. One of them at a time is a
   Tab stop (the one read last), so Tab and Shift+Tab come back to where the
   reading was. */
window.orillaReading = (function () {
  'use strict';

  var STOP = 'reading-stop';

  function page() { return document.getElementById('page'); }

  // The stops in reading order, with the book's links (Tab stops of their own).
  function stops() {
    var shown = page();
    return shown ? Array.prototype.slice.call(shown.querySelectorAll('.' + STOP + ', .link')) : [];
  }

  // Makes `node` a stop named `text` (the text as it is, highlights or not).
  function mark(node, text) {
    var name = String(text === undefined || text === null ? '' : text).trim();
    if (!name)
      return node;
    node.classList.add(STOP);
    node.setAttribute('aria-label', name);
    node.tabIndex = -1;
    return node;
  }

  // The stop Tab reaches: the one read last, else the page's first.
  function makeCurrent(stop) {
    stops().forEach(function (other) {
      if (other.classList.contains(STOP))
        other.tabIndex = other === stop ? 0 : -1;
    });
  }

  // Called once a page is shown: its first stop carries the page's number.
  function pageShown(numberElementId) {
    var first = stops()[0];
    if (!first)
      return;
    first.setAttribute('aria-describedby', numberElementId);
    makeCurrent(page().querySelector('.' + STOP));
  }

  function isStop(node) {
    return !!(node && node.classList && node.classList.contains(STOP) && page() && page().contains(node));
  }

  // Where the reading goes on from: a stop, or the page itself with nothing
  // on it focused (the page, its body), not a control.
  function reading(node) {
    return !node || node === document.body || node === document.documentElement || node === page() || isStop(node)
      || !!(node.classList && node.classList.contains('link') && page() && page().contains(node));
  }

  function focus(stop) {
    if (!stop)
      return false;
    makeCurrent(stop);
    stop.focus();
    return true;
  }

  // ↓ and ↑: the next or the previous stop; from the page itself, the stop
  // read last. Nothing moves past the page's first or last stop.
  function move(step) {
    var all = stops();
    var at = all.indexOf(document.activeElement);
    if (at < 0) {
      var current = all.filter(function (stop) { return stop.classList.contains(STOP) && stop.tabIndex === 0; })[0];
      return focus(current || all[0]);
    }
    var next = all[at + step];
    return next ? focus(next) : true;
  }

  // After a page turn by the keys while reading: the new page's first stop
  // takes the focus, so its title and number are spoken.
  function startPage() {
    return focus(stops()[0]);
  }

  // Moves the focus to a stop of the page; false for anything else.
  function read(node) {
    return isStop(node) && focus(node);
  }

  // The text read last (the page's Tab stop), else the page's first.
  function current() {
    var read = stops().filter(function (stop) { return stop.classList.contains(STOP) && stop.tabIndex === 0; })[0];
    return read || stops()[0] || null;
  }

  // Back to the text read last, as a dialog of the page closes; false when
  // the page has no text to go back to.
  function resume() {
    return focus(current());
  }

  return {
    mark: mark,
    current: current,
    read: read,
    resume: resume,
    pageShown: pageShown,
    reading: reading,
    move: move,
    startPage: startPage,
    stops: stops
  };
}());
