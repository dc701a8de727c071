/* The reader page. It shows a book of the "orilla-book" format (book.json in
   the book's folder) and talks to the reader window through one native
   method, window.orillaMac.callbackFromOrilla(action, text). Replies come
   back as calls of the page functions named below, each with one text.
   README.md beside the engine folder describes the book format, the actions
   and the test hook. Book content is only ever set as text, never as markup. */
(function () {
  'use strict';

  // ---- labels of the page, by language ----

  var LABELS = {
    en: {
      close: 'Close', contents: 'Contents', notes: 'Notes', readAloud: 'Read aloud', stopReading: 'Stop reading',
      record: 'Record', stopRecording: 'Stop recording', attach: 'Attach', previous: '\u2039 Previous',
      next: 'Next \u203a', pageOf: 'Page {0} of {1}', highlight: 'Highlight', addNote: 'Add note', cancel: 'Cancel',
      save: 'Save', noNotes: 'No notes yet.', recordings: 'Recordings', noRecordings: 'No recordings of this page.',
      remove: 'Delete', loading: 'Opening the book\u2026', bookMissing: 'This book cannot be opened.',
      noBridge: 'The reader window is not connected.', recording: 'Recording\u2026', recordingSaved: 'Recording saved.',
      recordingFailed: 'The recording did not work.', recordingDeleted: 'Recording deleted.',
      attachmentDone: 'Attachment uploaded.', attachmentFailed: 'The attachment could not be uploaded.',
      recordAnswer: 'Record answer', submit: 'Submit', submitted: 'Submitted', notSubmitted: 'Not submitted yet',
      noAnswer: 'No answer recorded yet.', page: 'Page {0}', quote: '\u201c{0}\u201d'
    },
    fr: {
      close: 'Fermer', contents: 'Sommaire', notes: 'Notes', readAloud: 'Lire \u00e0 voix haute',
      stopReading: 'Arr\u00eater la lecture', record: 'Enregistrer', stopRecording: 'Arr\u00eater',
      attach: 'Joindre', previous: '\u2039 Pr\u00e9c\u00e9dente', next: 'Suivante \u203a', pageOf: 'Page {0} sur {1}',
      highlight: 'Surligner', addNote: 'Ajouter une note', cancel: 'Annuler', save: 'Enregistrer',
      noNotes: 'Aucune note.', recordings: 'Enregistrements', noRecordings: 'Aucun enregistrement de cette page.',
      remove: 'Supprimer', loading: 'Ouverture du livre\u2026', bookMissing: 'Ce livre ne peut pas \u00eatre ouvert.',
      noBridge: 'La fen\u00eatre de lecture n\u2019est pas reli\u00e9e.', recording: 'Enregistrement\u2026',
      recordingSaved: 'Enregistrement conserv\u00e9.', recordingFailed: 'L\u2019enregistrement a \u00e9chou\u00e9.',
      recordingDeleted: 'Enregistrement supprim\u00e9.', attachmentDone: 'Pi\u00e8ce jointe envoy\u00e9e.',
      attachmentFailed: 'La pi\u00e8ce jointe n\u2019a pas pu \u00eatre envoy\u00e9e.', recordAnswer: 'Enregistrer la r\u00e9ponse',
      submit: 'Remettre', submitted: 'Remis', notSubmitted: 'Pas encore remis', noAnswer: 'Aucune r\u00e9ponse enregistr\u00e9e.',
      page: 'Page {0}', quote: '\u00ab\u00a0{0}\u00a0\u00bb'
    },
    de: {
      close: 'Schlie\u00dfen', contents: 'Inhalt', notes: 'Notizen', readAloud: 'Vorlesen', stopReading: 'Vorlesen beenden',
      record: 'Aufnehmen', stopRecording: 'Aufnahme beenden', attach: 'Anh\u00e4ngen', previous: '\u2039 Zur\u00fcck',
      next: 'Weiter \u203a', pageOf: 'Seite {0} von {1}', highlight: 'Markieren', addNote: 'Notiz', cancel: 'Abbrechen',
      save: 'Sichern', noNotes: 'Noch keine Notizen.', recordings: 'Aufnahmen', noRecordings: 'Keine Aufnahmen dieser Seite.',
      remove: 'L\u00f6schen', loading: 'Das Buch wird ge\u00f6ffnet\u2026', bookMissing: 'Dieses Buch kann nicht ge\u00f6ffnet werden.',
      noBridge: 'Das Lesefenster ist nicht verbunden.', recording: 'Aufnahme l\u00e4uft\u2026', recordingSaved: 'Aufnahme gesichert.',
      recordingFailed: 'Die Aufnahme hat nicht geklappt.', recordingDeleted: 'Aufnahme gel\u00f6scht.',
      attachmentDone: 'Anhang hochgeladen.', attachmentFailed: 'Der Anhang konnte nicht hochgeladen werden.',
      recordAnswer: 'Antwort aufnehmen', submit: 'Abgeben', submitted: 'Abgegeben', notSubmitted: 'Noch nicht abgegeben',
      noAnswer: 'Noch keine Antwort aufgenommen.', page: 'Seite {0}', quote: '\u201e{0}\u201c'
    },
    es: {
      close: 'Cerrar', contents: '\u00cdndice', notes: 'Notas', readAloud: 'Leer en voz alta', stopReading: 'Dejar de leer',
      record: 'Grabar', stopRecording: 'Detener', attach: 'Adjuntar', previous: '\u2039 Anterior', next: 'Siguiente \u203a',
      pageOf: 'P\u00e1gina {0} de {1}', highlight: 'Resaltar', addNote: 'A\u00f1adir nota', cancel: 'Cancelar', save: 'Guardar',
      noNotes: 'Todav\u00eda no hay notas.', recordings: 'Grabaciones', noRecordings: 'No hay grabaciones de esta p\u00e1gina.',
      remove: 'Eliminar', loading: 'Abriendo el libro\u2026', bookMissing: 'Este libro no se puede abrir.',
      noBridge: 'La ventana de lectura no est\u00e1 conectada.', recording: 'Grabando\u2026', recordingSaved: 'Grabaci\u00f3n guardada.',
      recordingFailed: 'La grabaci\u00f3n no ha funcionado.', recordingDeleted: 'Grabaci\u00f3n eliminada.',
      attachmentDone: 'Adjunto enviado.', attachmentFailed: 'No se ha podido enviar el adjunto.',
      recordAnswer: 'Grabar respuesta', submit: 'Entregar', submitted: 'Entregado', notSubmitted: 'Sin entregar',
      noAnswer: 'Todav\u00eda no hay respuesta grabada.', page: 'P\u00e1gina {0}', quote: '\u00ab{0}\u00bb'
    }
  };

  // Names a screen reader speaks for controls that show no words of their
  // own: the note editor's text field, the pencil left in the text for a
  // note (followed by the note), the player of a page's recording, a note's
  // entry in the notes panel and its Delete; and what the page says as the
  // focus lands (a note saved, the book's end).
  var SPOKEN_LABELS = {
    en: { noteText: 'Note', noteMarker: 'Note: {0}', recordingPlayer: 'Recording {0}',
          noteEntry: 'Note: {0}, on {1}, {2}', noteEntryAlone: 'Note: {0}, {1}', removeNote: 'Delete note: {0}',
          noteSaved: 'Note saved.', lastPage: 'This is the last page.' },
    fr: { noteText: 'Note', noteMarker: 'Note\u00a0: {0}', recordingPlayer: 'Enregistrement {0}',
          noteEntry: 'Note\u00a0: {0}, sur {1}, {2}', noteEntryAlone: 'Note\u00a0: {0}, {1}',
          removeNote: 'Supprimer la note\u00a0: {0}', noteSaved: 'Note enregistr\u00e9e.',
          lastPage: 'C\u2019est la derni\u00e8re page.' },
    de: { noteText: 'Notiz', noteMarker: 'Notiz: {0}', recordingPlayer: 'Aufnahme {0}',
          noteEntry: 'Notiz: {0}, zu {1}, {2}', noteEntryAlone: 'Notiz: {0}, {1}', removeNote: 'Notiz l\u00f6schen: {0}',
          noteSaved: 'Notiz gesichert.', lastPage: 'Das ist die letzte Seite.' },
    es: { noteText: 'Nota', noteMarker: 'Nota: {0}', recordingPlayer: 'Grabaci\u00f3n {0}',
          noteEntry: 'Nota: {0}, sobre {1}, {2}', noteEntryAlone: 'Nota: {0}, {1}', removeNote: 'Eliminar nota: {0}',
          noteSaved: 'Nota guardada.', lastPage: 'Esta es la \u00faltima p\u00e1gina.' }
  };
  Object.keys(SPOKEN_LABELS).forEach(function (language) {
    Object.keys(SPOKEN_LABELS[language]).forEach(function (key) {
      LABELS[language][key] = SPOKEN_LABELS[language][key];
    });
  });

  // What a screen reader says after an action whose button changes in place
  // (the page's status line says the rest).
  var ANNOUNCED_LABELS = {
    en: { readingAloud: 'Reading aloud', stoppedReading: 'Stopped reading', playing: 'Playing', paused: 'Paused',
          expanded: '{0} expanded', collapsed: '{0} collapsed', highlighted: 'Highlighted', selected: '{0} selected',
          unselected: '{0} unselected' },
    fr: { readingAloud: 'Lecture \u00e0 voix haute', stoppedReading: 'Lecture arr\u00eat\u00e9e', playing: 'Lecture',
          paused: 'En pause', expanded: '{0} d\u00e9velopp\u00e9', collapsed: '{0} r\u00e9duit', highlighted: 'Surlign\u00e9',
          selected: '{0} s\u00e9lectionn\u00e9', unselected: '{0} d\u00e9s\u00e9lectionn\u00e9' },
    de: { readingAloud: 'Wird vorgelesen', stoppedReading: 'Vorlesen beendet', playing: 'Wiedergabe', paused: 'Angehalten',
          expanded: '{0} ge\u00f6ffnet', collapsed: '{0} geschlossen', highlighted: 'Markiert', selected: '{0} ausgew\u00e4hlt',
          unselected: '{0} nicht mehr ausgew\u00e4hlt' },
    es: { readingAloud: 'Leyendo en voz alta', stoppedReading: 'Lectura detenida', playing: 'Reproduciendo',
          paused: 'En pausa', expanded: '{0} desplegado', collapsed: '{0} plegado', highlighted: 'Resaltado',
          selected: '{0} seleccionado', unselected: '{0} deseleccionado' }
  };
  Object.keys(ANNOUNCED_LABELS).forEach(function (language) {
    Object.keys(ANNOUNCED_LABELS[language]).forEach(function (key) {
      LABELS[language][key] = ANNOUNCED_LABELS[language][key];
    });
  });

  // Annotation item types.
  var HIGHLIGHT = 1;
  var NOTE = 2;
  var SAFE_ID = /^[A-Za-z0-9_-]{1,64}$/;
  var FUNCTION_NAME = /^[A-Za-z_$][\w$]*(\.[A-Za-z_$][\w$]*)*$/;

  var params = launchParameters();
  var labels = LABELS[(params.lang || 'en').slice(0, 2).toLowerCase()] || LABELS.en;
  var sent = [];
  var replies = [];
  var state = {
    book: null,
    folder: '',
    pageIndex: 0,
    annotations: {},    // transaction id -> item
    recordings: [],     // page recordings of the book
    submissions: [],    // teacher-submission recordings of the book
    speaking: false,
    recording: null,    // what is being recorded: {pageTitle, resourceType, objectID, hotspotId}
    pendingRecording: null,
    selection: null,    // {block, start, end, text}
    error: ''
  };

  // ---- small helpers ----

  function $(id) { return document.getElementById(id); }

  function label(key) {
    var text = labels[key] || LABELS.en[key] || key;
    for (var i = 1; i < arguments.length; ++i) {
      var value = String(arguments[i]);
      // A function: "$&" and the like in a book's text stay as written.
      text = text.replace('{' + (i - 1) + '}', function () { return value; });
    }
    return text;
  }

  function element(tag, className, text) {
    var node = document.createElement(tag);
    if (className)
      node.className = className;
    if (text !== undefined && text !== null)
      node.textContent = String(text);
    return node;
  }

  // A link the page draws (it has no address of its own): a Tab stop that a
  // screen reader calls a link, followed by a click or by Enter.
  function makeLink(node, follow) {
    node.setAttribute('role', 'link');
    node.tabIndex = 0;
    node.addEventListener('click', function () { follow(); });
    node.addEventListener('keydown', function (event) {
      if (event.key !== 'Enter' || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey)
        return;
      event.preventDefault();
      follow();
    });
  }

  function clear(node) {
    while (node.firstChild)
      node.removeChild(node.firstChild);
  }

  function decode(text) {
    try {
      return decodeURIComponent(text);
    } catch (e) {
      return text;
    }
  }

  // The launch parameters follow "#/reader?" (or, failing that, "?").
  function launchParameters() {
    var hash = window.location.hash || '';
    var at = hash.indexOf('?');
    var query = at >= 0 ? hash.slice(at + 1) : (window.location.search || '').replace(/^\?/, '');
    var result = {};
    query.split('&').forEach(function (part) {
      if (!part)
        return;
      var eq = part.indexOf('=');
      var name = decode(eq < 0 ? part : part.slice(0, eq));
      if (!(name in result))
        result[name] = decode(eq < 0 ? '' : part.slice(eq + 1));
    });
    return result;
  }

  function fileURL(path) {
    return 'file://' + path.split('/').map(encodeURIComponent).join('/');
  }

  // A path inside the book's folder: relative, no scheme, no "." or "..".
  function insideBook(path) {
    if (typeof path !== 'string' || !path || path.charAt(0) === '/' || path.indexOf('\\') >= 0
        || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(path))
      return false;
    return path.split('/').every(function (part) { return part && part !== '.' && part !== '..'; });
  }

  function textOf(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function now() {
    return new Date().toISOString();
  }

  function newTransactionId() {
    return 'orilla-' + Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 10);
  }

  function parseJSON(text) {
    try {
      return JSON.parse(text);
    } catch (e) {
      return null;
    }
  }

  function replyCode(reply, member) {
    var part = reply && typeof reply === 'object' ? reply[member] : null;
    return part && typeof part === 'object' ? String(part.code) : '';
  }

  // Says the text through the reader window to the desktop's screen reader,
  // which hears nothing of the page's own status line.
  function announce(text) {
    send('announce', text, true);
  }

  var statusTimer = 0;
  function showStatus(text) {
    var status = $('status');
    status.textContent = text;
    status.hidden = false;
    clearTimeout(statusTimer);
    statusTimer = setTimeout(function () { status.hidden = true; }, 4000);
    announce(text);
  }

  // Moves the focus to `node`, which the screen reader speaks, and says
  // `text` once, through the reader window alone (shown on the status line
  // too): the place is not described by it as well, which would say it twice.
  function focusSaying(node, text) {
    if (!orillaReading.read(node))
      node.focus({ preventScroll: true });
    showStatus(text);
  }

  // ---- talking to the reader window ----

  // Sends one action. The text is passed as it is; anything else but null
  // is sent as its JSON text. False when no reader window is connected.
  function send(action, argument, quiet) {
    var text = argument === undefined || argument === null ? null
      : (typeof argument === 'string' ? argument : JSON.stringify(argument));
    sent.push({ action: action, text: text });
    var bridge = window.orillaMac;
    if (!bridge || typeof bridge.callbackFromOrilla !== 'function') {
      if (!quiet)
        showStatus(label('noBridge'));
      return false;
    }
    try {
      bridge.callbackFromOrilla(action, text);
    } catch (e) {
      showStatus(String(e));
      return false;
    }
    return true;
  }

  function request(action, fields, replyFunction, quiet) {
    var body = {};
    Object.keys(fields).forEach(function (key) { body[key] = fields[key]; });
    if (replyFunction)
      body.responseFunction = replyFunction;
    return send(action, body, quiet);
  }

  function record(name, text) {
    var value = text === undefined || text === null ? null : (typeof text === 'string' ? text : JSON.stringify(text));
    replies.push({ name: name, text: value });
    return value;
  }

  // A page function the reader window may call with a reply.
  function defineReply(name, handler) {
    window[name] = function (text) {
      var value = record(name, text);
      try {
        handler(value);
      } catch (e) {
        console.error(name, e);
      }
    };
  }

  // ---- the book ----

  function bookFolder() {
    var root = textOf(params.productAbsPath).replace(/\/+$/, '');
    var id = textOf(params.id);
    if (!root || root.charAt(0) !== '/' || !SAFE_ID.test(id))
      return '';
    return root + '/' + id;
  }

  function checkBook(book) {
    if (!book || typeof book !== 'object')
      return 'book.json does not hold an object';
    if (book.format !== 'orilla-book')
      return 'book.json is not of the format "orilla-book"';
    if (book.formatVersion !== 1)
      return 'book.json has an unknown format version';
    if (!Array.isArray(book.pages) || !book.pages.length)
      return 'book.json has no pages';
    for (var i = 0; i < book.pages.length; ++i) {
      var page = book.pages[i];
      if (!page || typeof page !== 'object' || !Array.isArray(page.blocks))
        return 'page ' + (i + 1) + ' has no blocks';
      page.id = SAFE_ID.test(textOf(page.id)) ? String(page.id) : 'p' + (i + 1);
    }
    return '';
  }

  function loadBook() {
    var folder = bookFolder();
    if (!folder)
      return fail('the launch address names no book');
    state.folder = folder;
    var xhr = new XMLHttpRequest();
    xhr.open('GET', fileURL(folder + '/book.json'));
    xhr.overrideMimeType('application/json');
    xhr.onload = function () {
      if ((xhr.status !== 0 && xhr.status !== 200) || !xhr.responseText)
        return fail('book.json could not be read');
      var book = parseJSON(xhr.responseText);
      var problem = checkBook(book);
      if (problem)
        return fail(problem);
      bookLoaded(book);
    };
    xhr.onerror = function () { fail('book.json could not be read'); };
    xhr.send();
  }

  function fail(reason) {
    state.error = reason;
    document.body.setAttribute('data-state', 'error');
    $('page-message').textContent = label('bookMissing');
    $('page-message').title = reason;
    console.warn('The book was not shown: ' + reason);
  }

  function bookLoaded(book) {
    state.book = book;
    document.title = textOf(book.title) || document.title;
    $('book-title').textContent = textOf(book.title);
    $('book-author').textContent = textOf(book.author);
    if (book.language)
      document.documentElement.lang = textOf(book.language);
    buildContents();
    showPage(startPage());
    document.body.setAttribute('data-state', 'ready');
    loadAnnotations();
    refreshRecordings();
  }

  function startPage() {
    var wanted = textOf(params.pageNo);
    var pages = state.book.pages;
    for (var i = 0; i < pages.length; ++i) {
      if (pages[i].id === wanted)
        return i;
    }
    var number = parseInt(wanted, 10);
    return number >= 1 && number <= pages.length ? number - 1 : 0;
  }

  function currentPage() {
    return state.book ? state.book.pages[state.pageIndex] : null;
  }

  function buildContents() {
    var list = $('contents-list');
    clear(list);
    state.book.pages.forEach(function (page, index) {
      var item = element('li');
      var link = element('a', '', textOf(page.title) || label('page', index + 1));
      makeLink(link, function () { jumpTo(index); });
      item.appendChild(link);
      list.appendChild(item);
    });
  }

  // ---- one page ----

  // A jump from the contents or the notes: the page shows and the keyboard
  // lands on its title, so its title and number are spoken and the reading
  // goes on from there.
  function jumpTo(index) {
    showPage(index);
    orillaReading.startPage();
  }

  function showPage(index) {
    var pages = state.book.pages;
    state.pageIndex = Math.max(0, Math.min(pages.length - 1, index));
    var page = currentPage();
    var article = $('page');
    clear(article);
    // A screen reader names the page by its title when the focus rests on it.
    article.setAttribute('aria-label', textOf(page.title) || label('page', state.pageIndex + 1));
    if (page.title)
      article.appendChild(orillaReading.mark(element('h2', '', page.title), page.title));
    page.blocks.forEach(function (block, blockIndex) {
      var node = renderBlock(block, blockIndex, page);
      if (node)
        article.appendChild(node);
    });
    applyAnnotations();
    orillaReading.pageShown('page-number');
    window.getSelection().removeAllRanges();
    hideSelectionBar();
    $('page-number').textContent = label('pageOf', state.pageIndex + 1, pages.length);
    document.querySelector('[data-command="previous"]').disabled = state.pageIndex === 0;
    document.querySelector('[data-command="next"]').disabled = state.pageIndex === pages.length - 1;
    var items = $('contents-list').children;
    for (var i = 0; i < items.length; ++i)
      items[i].classList.toggle('current', i === state.pageIndex);
    renderRecordings();
    document.querySelector('.stage').scrollTop = 0;
    keepPosition(page);
  }

  // The reader window keeps the page shown, so the book opens there again.
  function keepPosition(page) {
    if (!params.username)
      return;
    send('saveReadingPosition', { userName: params.username, content_id: textOf(params.id), page: page.id }, true);
  }

  // Blocks with text that can carry highlights and notes (and lists, item by item).
  var TEXT_BLOCKS = { heading: 'h3', paragraph: 'p', quote: 'blockquote' };

  function listItems(block) {
    return Array.isArray(block.items) ? block.items : [];
  }

  // The list item an annotation belongs to; -1 for a whole block's text.
  function itemOf(annotation) {
    var item = annotation.item;
    return item === undefined || item === null || item === '' ? -1 : Number(item);
  }

  function renderBlock(block, blockIndex, page) {
    if (!block || typeof block !== 'object')
      return null;
    if (TEXT_BLOCKS[block.type]) {
      var node = element(TEXT_BLOCKS[block.type], 'text-block');
      node.setAttribute('data-block', String(blockIndex));
      node.appendChild(element('span', 'text', block.text));
      return orillaReading.mark(node, block.text);
    }
    switch (block.type) {
    case 'list':
      // Each item carries highlights and notes of its own.
      var list = element('ul', 'text-block');
      list.setAttribute('data-block', String(blockIndex));
      listItems(block).forEach(function (item, itemIndex) {
        var entry = element('li');
        entry.setAttribute('data-item', String(itemIndex));
        entry.appendChild(element('span', 'text', item));
        list.appendChild(orillaReading.mark(entry, item));
      });
      return list;
    case 'image':
      if (!insideBook(block.src))
        return null;
      var figure = element('figure');
      var image = element('img');
      image.src = fileURL(state.folder + '/' + block.src);
      image.alt = textOf(block.alt);
      figure.appendChild(image);
      if (block.caption)
        figure.appendChild(element('figcaption', '', block.caption));
      return orillaReading.mark(figure, [textOf(block.alt), textOf(block.caption)].filter(Boolean).join('. '));
    case 'link':
      return renderLink(block);
    case 'hotspot':
      return renderHotspot(block, page);
    default:
      return null;
    }
  }

  function renderLink(block) {
    var action = null;
    var argument = null;
    if (typeof block.href === 'string' && /^https?:\/\//i.test(block.href)) {
      action = 'contentNoteWebLink';
      argument = block.href;
    } else if (SAFE_ID.test(textOf(block.book))) {
      action = 'launchPage';
      argument = { internalProductPageNo: block.book + '/' + (textOf(block.page) || '1') };
    } else if (insideBook(block.document)) {
      action = 'contentNoteDoc';
      argument = block.document;
    }
    if (!action)
      return null;
    var paragraph = element('p');
    var link = element('span', 'link', block.text || block.href || block.document);
    link.setAttribute('data-action', action);
    makeLink(link, function () { send(action, argument); });
    paragraph.appendChild(link);
    return paragraph;
  }

  function renderHotspot(block, page) {
    if (!SAFE_ID.test(textOf(block.id)))
      return null;
    var box = element('div', 'hotspot');
    box.setAttribute('data-hotspot', block.id);
    box.appendChild(orillaReading.mark(element('p', '', block.text), block.text));
    var buttons = element('div', 'buttons');
    var recordButton = element('button', 'tool', label('recordAnswer'));
    recordButton.type = 'button';
    recordButton.setAttribute('data-role', 'record');
    recordButton.addEventListener('click', function () {
      toggleRecording({ pageTitle: page.id, resourceType: '2', objectID: page.id, hotspotId: block.id });
    });
    var submitButton = element('button', 'tool', label('submit'));
    submitButton.type = 'button';
    submitButton.setAttribute('data-role', 'submit');
    submitButton.addEventListener('click', function () {
      request('UpdateResourceSubmitStatus', { hotspotId: block.id, objectID: page.id }, 'orillaSubmitStatusReply');
    });
    buttons.appendChild(recordButton);
    buttons.appendChild(submitButton);
    buttons.appendChild(element('span', 'state', ''));
    box.appendChild(buttons);
    return box;
  }

  function pageText(page) {
    var parts = [textOf(page.title)];
    page.blocks.forEach(function (block) {
      if (block && TEXT_BLOCKS[block.type])
        parts.push(textOf(block.text));
      else if (block && block.type === 'list' && Array.isArray(block.items))
        parts.push(block.items.map(textOf).join('. '));
    });
    return parts.filter(Boolean).join('\n');
  }

  // ---- highlights and notes ----

  function annotationsOnPage(page) {
    return Object.keys(state.annotations).map(function (id) { return state.annotations[id]; })
      .filter(function (item) { return item.object_id === page.id; });
  }

  // Marks the highlighted ranges of each text block and adds a marker for
  // each note.
  function applyAnnotations() {
    var page = currentPage();
    if (!page)
      return;
    // The text is made anew: a selection (or caret) in it is put back.
    var kept = selectionMark();
    var items = annotationsOnPage(page);
    var blocks = document.querySelectorAll('#page [data-block]');
    for (var i = 0; i < blocks.length; ++i) {
      var node = blocks[i];
      var index = Number(node.getAttribute('data-block'));
      var block = page.blocks[index];
      var mine = items.filter(function (item) { return Number(item.block) === index; });
      if (block.type === 'list') {
        var entries = node.querySelectorAll('[data-item]');
        for (var j = 0; j < entries.length; ++j) {
          var itemIndex = Number(entries[j].getAttribute('data-item'));
          markText(entries[j], textOf(listItems(block)[itemIndex]),
                   mine.filter(function (item) { return itemOf(item) === itemIndex; }));
        }
      } else {
        markText(node, textOf(block.text), mine.filter(function (item) { return itemOf(item) < 0; }));
      }
    }
    if (kept)
      restoreSelection(kept);
    renderNotes();
  }

  // A point of the selection as a text block (and list item) and a
  // character offset in its text, which outlives the text's nodes.
  function textPoint(node, offset) {
    var parent = node && (node.nodeType === 1 ? node : node.parentElement);
    var text = parent ? parent.closest('#page [data-block] .text') : null;
    if (!text)
      return null;
    var entry = text.closest('[data-item]');
    return { block: text.closest('[data-block]').getAttribute('data-block'),
             item: entry ? entry.getAttribute('data-item') : null, offset: offsetIn(text, node, offset) };
  }

  function nodeAt(point) {
    var within = point.item === null ? '' : ' [data-item="' + point.item + '"]';
    var text = document.querySelector('#page [data-block="' + point.block + '"]' + within + ' .text');
    if (!text)
      return null;
    var walker = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
    var at = 0;
    var last = null;
    while (walker.nextNode()) {
      last = walker.currentNode;
      if (point.offset <= at + last.length)
        return { node: last, offset: point.offset - at };
      at += last.length;
    }
    return last ? { node: last, offset: last.length } : null;
  }

  function selectionMark() {
    var selection = window.getSelection();
    if (!selection || !selection.rangeCount)
      return null;
    var anchor = textPoint(selection.anchorNode, selection.anchorOffset);
    var focus = textPoint(selection.focusNode, selection.focusOffset);
    return anchor && focus ? { anchor: anchor, focus: focus } : null;
  }

  function restoreSelection(mark) {
    var anchor = nodeAt(mark.anchor);
    var focus = nodeAt(mark.focus);
    if (anchor && focus)
      window.getSelection().setBaseAndExtent(anchor.node, anchor.offset, focus.node, focus.offset);
  }

  // Fills `node` with the text, its highlights marked, and a marker for each note.
  function markText(node, text, mine) {
    clear(node);
    node.appendChild(markedText(text, mine.filter(function (item) { return Number(item.type_id) === HIGHLIGHT; })));
    mine.filter(function (item) { return Number(item.type_id) === NOTE; }).forEach(function (item) {
      var marker = element('button', 'note-marker', '\u270e');
      marker.type = 'button';
      marker.title = textOf(item.note);
      marker.setAttribute('aria-label', label('noteMarker', textOf(item.note)));
      marker.addEventListener('click', function () { openPanel('notes', true); });
      node.appendChild(marker);
    });
  }

  function markedText(text, highlights) {
    var span = element('span', 'text');
    var ranges = highlights.map(function (item) {
      return { start: Math.max(0, Number(item.start) || 0), end: Math.min(text.length, Number(item.end) || 0), id: item.transactionId };
    }).filter(function (r) { return r.end > r.start; }).sort(function (a, b) { return a.start - b.start; });
    var at = 0;
    ranges.forEach(function (range) {
      var start = Math.max(range.start, at);
      if (range.end <= start)
        return;
      if (start > at)
        span.appendChild(document.createTextNode(text.slice(at, start)));
      var mark = element('mark', '', text.slice(start, range.end));
      mark.setAttribute('data-id', range.id);
      span.appendChild(mark);
      at = range.end;
    });
    if (at < text.length)
      span.appendChild(document.createTextNode(text.slice(at)));
    return span;
  }

  // ---- lists of entries ----

  // Renders `entries` into `list`, each by `make(entry)`, keyed by
  // `keyOf(entry)`. An entry already shown stays as it is, so a render while
  // the keyboard is in the list (an entry saved or deleted, the book's data
  // arriving) keeps the focus where it was; an entry leaving stays until it
  // has left. `empty`, the list's word that it has none, shows when it has
  // none; when it had the focus and hides, the focus goes to the first
  // entry's control, `place(li)`.
  function renderEntries(list, empty, entries, keyOf, make, place) {
    var keys = entries.map(keyOf);
    var kept = {};
    Array.prototype.slice.call(list.children).forEach(function (li) {
      if (li.classList.contains('leaving'))
        return;
      var key = li.getAttribute('data-key');
      if (li.hidden || kept[key] || keys.indexOf(key) < 0)
        list.removeChild(li);
      else
        kept[key] = li;
    });
    var at = list.firstChild;
    var first = null;
    entries.forEach(function (entry, index) {
      while (at && at.classList.contains('leaving'))
        at = at.nextSibling;
      var li = kept[keys[index]];
      if (!li) {
        li = make(entry);
        li.setAttribute('data-key', keys[index]);
      }
      first = first || li;
      if (li === at)
        at = at.nextSibling;
      else
        list.insertBefore(li, at);
    });
    var emptyHadFocus = document.activeElement === empty;
    empty.hidden = entries.length > 0;
    if (emptyHadFocus && empty.hidden)
      place(first).focus();
  }

  // An entry deleted from under the keyboard: the focus goes on to the next
  // entry's control, `place(li)`, else the one before, else the list's word
  // that none is left. The entry fades and leaves the list with the next
  // key, as a closing panel does, so the screen reader still finds the
  // control the focus left. Without the focus in it, the entry goes with
  // the list's next render.
  function removeEntry(li, empty, place) {
    if (!li.contains(document.activeElement))
      return;
    var shown = Array.prototype.filter.call(li.parentNode.children, function (other) {
      return other === li || !(other.hidden || other.classList.contains('leaving'));
    });
    var at = shown.indexOf(li);
    var to = shown[at + 1] || shown[at - 1] || null;
    leave(li);
    if (!to)
      empty.hidden = false;
    (to ? place(to) : empty).focus();
  }

  function renderNotes() {
    var pages = state.book ? state.book.pages : [];
    var notes = [];
    pages.forEach(function (page, pageIndex) {
      annotationsOnPage(page).forEach(function (item) {
        if (Number(item.type_id) === NOTE)
          notes.push({ item: item, pageIndex: pageIndex, page: page });
      });
    });
    renderEntries($('notes-list'), $('notes-empty'), notes, noteKey, noteEntry, noteLink);
  }

  function noteLink(li) {
    return li.querySelector('[role="link"]');
  }

  function noteKey(entry) {
    return JSON.stringify([entry.item.transactionId, textOf(entry.item.note), textOf(entry.item.text),
                           textOf(entry.page.title), entry.pageIndex]);
  }

  function noteEntry(entry) {
    var li = element('li');
    var pageName = textOf(entry.page.title) || label('page', entry.pageIndex + 1);
    var note = textOf(entry.item.note);
    var link = element('a', '', pageName);
    // The entry's link is spoken as the note, its quote and its page: the
    // page's title alone says nothing of which note it is.
    link.setAttribute('aria-label', entry.item.text ? label('noteEntry', note, quoted(entry.item.text), pageName)
      : label('noteEntryAlone', note, pageName));
    makeLink(link, function () { jumpTo(entry.pageIndex); });
    li.appendChild(link);
    if (entry.item.text)
      li.appendChild(element('div', 'quote', quoted(entry.item.text)));
    li.appendChild(element('div', '', entry.item.note));
    var remove = removeButton(function () {
      removeEntry(li, $('notes-empty'), noteLink);
      removeAnnotation(entry.item);
    });
    remove.setAttribute('aria-label', label('removeNote', note));
    li.appendChild(remove);
    return li;
  }

  function removeButton(onClick) {
    var button = element('button', 'tool remove', label('remove'));
    button.type = 'button';
    button.addEventListener('click', onClick);
    return button;
  }

  function newAnnotation(type, selection, extra) {
    var page = currentPage();
    var stamp = now();
    var item = {
      transactionId: newTransactionId(),
      userName: textOf(params.username),
      content_id: textOf(params.id),
      object_id: page.id,
      type_id: type,
      creationDate: stamp,
      modifyDate: stamp,
      action: 'ADD',
      block: selection.block,
      item: selection.item,
      start: selection.start,
      end: selection.end,
      text: selection.text
    };
    Object.keys(extra || {}).forEach(function (key) { item[key] = extra[key]; });
    return item;
  }

  function saveAnnotation(item) {
    state.annotations[item.transactionId] = item;
    send('saveDataInProductsInfoTable', item);
    applyAnnotations();
  }

  function removeAnnotation(item) {
    var changed = {};
    Object.keys(item).forEach(function (key) { changed[key] = item[key]; });
    changed.action = 'DELETE';
    changed.modifyDate = now();
    delete state.annotations[item.transactionId];
    send('updateDataInProductsInfoTable', changed);
    applyAnnotations();
  }

  function loadAnnotations() {
    if (!params.username)
      return;
    [HIGHLIGHT, NOTE].forEach(function (type) {
      request('getDataFromProductsInfoTable', { userName: params.username, content_id: textOf(params.id), type_id: type },
              'orillaAnnotationsReply', true);
    });
  }

  defineReply('orillaAnnotationsReply', function (text) {
    var reply = parseJSON(text);
    var object = reply && reply.annotations ? reply.annotations.object : null;
    var items = Array.isArray(object) ? object : (object ? [object] : []);
    items.forEach(function (item) {
      if (typeof item === 'string')
        item = parseJSON(item);
      if (!item || typeof item !== 'object' || !item.transactionId || item.content_id !== textOf(params.id))
        return;
      if (String(item.action).toUpperCase() === 'DELETE')
        delete state.annotations[item.transactionId];
      else
        state.annotations[item.transactionId] = item;
    });
    applyAnnotations();
  });

  // ---- selection ----

  function offsetIn(container, node, offset) {
    var range = document.createRange();
    range.selectNodeContents(container);
    range.setEnd(node, offset);
    return range.toString().length;
  }

  // The selection when the characters it holds lie within the text of one
  // block (or list item), clipped to that text: a selection made by the
  // keyboard or by a triple click may end just inside the next block.
  function currentSelection() {
    var selection = window.getSelection();
    if (!selection || selection.isCollapsed || !selection.rangeCount)
      return null;
    var range = selection.getRangeAt(0);
    var texts = document.querySelectorAll('#page [data-block] .text');
    var found = null;
    for (var i = 0; i < texts.length; ++i) {
      if (!range.intersectsNode(texts[i]))
        continue;
      var part = document.createRange();
      part.selectNodeContents(texts[i]);
      if (range.compareBoundaryPoints(Range.START_TO_START, part) > 0)
        part.setStart(range.startContainer, range.startOffset);
      if (range.compareBoundaryPoints(Range.END_TO_END, part) < 0)
        part.setEnd(range.endContainer, range.endOffset);
      if (part.collapsed || !part.toString().length)
        continue;
      if (found)
        return null;
      found = { node: texts[i], range: part };
    }
    if (!found)
      return null;
    var from = offsetIn(found.node, found.range.startContainer, found.range.startOffset);
    var to = offsetIn(found.node, found.range.endContainer, found.range.endOffset);
    var text = found.node.textContent.slice(from, to);
    if (!text.trim())
      return null;
    var entry = found.node.closest('[data-item]');
    return { block: Number(found.node.closest('[data-block]').getAttribute('data-block')),
             item: entry ? Number(entry.getAttribute('data-item')) : undefined,
             start: from, end: to, text: text, rect: found.range.getBoundingClientRect() };
  }

  function updateSelectionBar() {
    var selection = currentSelection();
    state.selection = selection;
    var bar = $('selection-bar');
    if (!selection) {
      bar.hidden = true;
      return;
    }
    bar.hidden = false;
    var top = selection.rect.top - bar.offsetHeight - 8;
    bar.style.top = Math.max(4, top) + 'px';
    bar.style.left = Math.max(4, selection.rect.left) + 'px';
  }

  function hideSelectionBar() {
    state.selection = null;
    $('selection-bar').hidden = true;
  }

  function insidePage(node) {
    var parent = node && (node.nodeType === 1 ? node : node.parentElement);
    return !!(parent && parent.closest('#page'));
  }

  // Where a selection by the keyboard begins: the selection (or the caret
  // an earlier one left) on the page, else the start of the first text
  // that shows in the page's scrolled view.
  function placeCaret() {
    var selection = window.getSelection();
    if (selection.rangeCount && insidePage(selection.anchorNode) && insidePage(selection.focusNode))
      return true;
    var top = document.querySelector('.stage').getBoundingClientRect().top;
    var texts = document.querySelectorAll('#page [data-block] .text');
    for (var i = 0; i < texts.length; ++i) {
      if (texts[i].getBoundingClientRect().bottom <= top && i < texts.length - 1)
        continue;
      var first = document.createTreeWalker(texts[i], NodeFilter.SHOW_TEXT).nextNode();
      if (first) {
        selection.collapse(first, 0);
        return true;
      }
    }
    return false;
  }

  // Shift with an arrow, Home or End moves the selection's end as in a text
  // editor (with Ctrl by words and paragraphs).
  var EXTEND_KEYS = {
    ArrowRight: ['forward', 'character', 'word'],
    ArrowLeft: ['backward', 'character', 'word'],
    ArrowDown: ['forward', 'line', 'paragraphboundary'],
    ArrowUp: ['backward', 'line', 'paragraphboundary'],
    End: ['forward', 'lineboundary', 'paragraphboundary'],
    Home: ['backward', 'lineboundary', 'paragraphboundary']
  };

  function selectedText() {
    return window.getSelection().toString().replace(/\s+/g, ' ').trim();
  }

  // What the keys selected is said once they rest, as a screen reader says
  // it in a text field (the engine tells it nothing of a selection in the
  // page's text): the selection, or what was selected before the keys when
  // they took all of it away.
  var selectionSayTimer = 0;
  var selectedBeforeKeys = null;
  var SELECTION_SAID_AFTER_MS = 250;
  var SELECTION_SAID_LONGEST = 200;

  // A long text is said by its start, so that the word after it is heard.
  function shortened(text) {
    return text.length > SELECTION_SAID_LONGEST ? text.slice(0, SELECTION_SAID_LONGEST) + '\u2026' : text;
  }

  function extendSelection(key, byWords) {
    if (!placeCaret())
      return;
    if (selectedBeforeKeys === null)
      selectedBeforeKeys = selectedText();
    var how = EXTEND_KEYS[key];
    window.getSelection().modify('extend', how[0], byWords ? how[2] : how[1]);
    updateSelectionBar();
    var madeByKeys = selectedText();
    clearTimeout(selectionSayTimer);
    selectionSayTimer = setTimeout(function () {
      var now = selectedText();
      var before = selectedBeforeKeys;
      selectedBeforeKeys = null;
      // Changed since by something else (Highlight, Escape): that says itself.
      if (now !== madeByKeys)
        return;
      if (now)
        announce(label('selected', shortened(now)));
      else if (before)
        announce(label('unselected', shortened(before)));
    }, SELECTION_SAID_AFTER_MS);
  }

  // Select all: the page's own content, never the toolbar or the pager.
  function selectPage() {
    var range = document.createRange();
    range.selectNodeContents($('page'));
    var selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    updateSelectionBar();
  }

  // Selects part of a block's text, or of one item of a list block.
  function selectText(blockIndex, start, end, itemIndex) {
    var within = itemIndex === undefined ? '' : ' [data-item="' + Number(itemIndex) + '"]';
    var node = document.querySelector('#page [data-block="' + Number(blockIndex) + '"]' + within + ' .text');
    if (!node)
      return '';
    var length = node.textContent.length;
    start = Math.max(0, Math.min(length, Number(start) || 0));
    end = Math.max(start, Math.min(length, Number(end) || 0));
    var walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    var range = document.createRange();
    var at = 0;
    var placedStart = false;
    while (walker.nextNode()) {
      var textNode = walker.currentNode;
      if (!placedStart && start <= at + textNode.length) {
        range.setStart(textNode, start - at);
        placedStart = true;
      }
      if (placedStart && end <= at + textNode.length) {
        range.setEnd(textNode, end - at);
        break;
      }
      at += textNode.length;
    }
    var selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    updateSelectionBar();
    return state.selection ? state.selection.text : '';
  }

  // ---- parts that close under the focus ----

  // A part of the page that closes with the keyboard's focus inside (a
  // panel, the note editor) fades at once but leaves the page only with the
  // next key or click, or a few seconds later: as a screen reader speaks
  // where the focus went, it still asks about the control the focus left,
  // and when that control was gone already it said nothing at all.
  var leaving = [];

  function leave(part) {
    part.classList.add('leaving');
    leaving.push(part);
    setTimeout(finishLeaving, 5000);
  }

  function finishLeaving() {
    leaving.forEach(function (part) {
      if (part.classList.contains('leaving')) {
        part.classList.remove('leaving');
        part.hidden = true;
      }
    });
    leaving = [];
  }

  // Shown (again), or hidden at once.
  function setShown(part, shown) {
    part.classList.remove('leaving');
    part.hidden = !shown;
  }

  function isShown(part) {
    return !part.hidden && !part.classList.contains('leaving');
  }

  document.addEventListener('keydown', finishLeaving, true);
  document.addEventListener('mousedown', finishLeaving, true);

  // ---- the note editor ----

  // The selected words in the language's quotation marks, without the
  // spaces a selection by word takes along.
  function quoted(text) {
    return label('quote', String(text).trim());
  }

  function openNoteEditor() {
    if (!state.selection)
      return;
    state.noteSelection = state.selection;
    $('note-quote').textContent = quoted(state.selection.text);
    $('note-text').value = '';
    setShown($('note-editor'), true);
    hideSelectionBar();
    $('note-text').focus();
  }

  // The keyboard goes back to the page where the note was written: hidden
  // with the editor, the focus would leave the page, and the next Tab would
  // reach nothing.
  // `message` (a note saved) is said where the keyboard lands.
  function closeNoteEditor(message) {
    var hadFocus = $('note-editor').contains(document.activeElement);
    state.noteSelection = null;
    if (!hadFocus) {
      setShown($('note-editor'), false);
      if (message)
        showStatus(message);
      return;
    }
    leave($('note-editor'));
    // The keyboard goes back to the text read last, where its ring shows;
    // the page itself shows none.
    var back = window.orillaReading.current() || $('page');
    if (message)
      focusSaying(back, message);
    else if (!window.orillaReading.resume())
      $('page').focus({ preventScroll: true });
  }

  $('note-editor').addEventListener('submit', function (event) {
    event.preventDefault();
    var text = $('note-text').value.trim();
    var saved = !!(text && state.noteSelection);
    if (saved)
      saveAnnotation(newAnnotation(NOTE, state.noteSelection, { note: text }));
    closeNoteEditor(saved ? label('noteSaved') : '');
  });

  // ---- speech ----

  function speak(text) {
    var page = currentPage();
    request('PlaySpeech', { text: text, source: { page: page ? page.id : '' } });
  }

  function setSpeaking(speaking) {
    if (state.speaking !== speaking)
      announce(label(speaking ? 'readingAloud' : 'stoppedReading'));
    state.speaking = speaking;
    var button = document.querySelector('[data-command="speak"]');
    button.textContent = label(speaking ? 'stopReading' : 'readAloud');
    button.classList.toggle('active', speaking);
  }

  defineReply('playSpeaker', function () { setSpeaking(true); });
  defineReply('stopSpeaker', function () { setSpeaking(false); });

  // ---- recordings ----

  function toggleRecording(what) {
    if (state.recording) {
      var current = state.recording;
      var stop = { pageTitle: current.pageTitle, resourceType: current.resourceType, save: true,
                   objectID: current.objectID, actionType: 'ADD' };
      if (current.hotspotId) {
        stop.hotspotId = current.hotspotId;
        stop.status = 'NOTSUBMIT';
      }
      state.recording = null;
      showRecordingState();
      request('stopRecording', stop, 'orillaRecordingStopped');
      return;
    }
    state.pendingRecording = what;
    var start = { pageTitle: what.pageTitle, resourceType: what.resourceType };
    if (what.hotspotId)
      start.hotspotId = what.hotspotId;
    request('startRecording', start, 'orillaRecordingStarted');
  }

  function showRecordingState() {
    var recording = state.recording;
    var pageButton = document.querySelector('[data-command="record"]');
    var pageLevel = recording && !recording.hotspotId;
    pageButton.textContent = label(pageLevel ? 'stopRecording' : 'record');
    pageButton.classList.toggle('active', !!pageLevel);
    var hotspots = document.querySelectorAll('#page [data-hotspot]');
    for (var i = 0; i < hotspots.length; ++i) {
      var mine = recording && recording.hotspotId === hotspots[i].getAttribute('data-hotspot');
      var button = hotspots[i].querySelector('[data-role="record"]');
      button.textContent = label(mine ? 'stopRecording' : 'recordAnswer');
      button.classList.toggle('active', !!mine);
    }
  }

  defineReply('orillaRecordingStarted', function (text) {
    var reply = parseJSON(text);
    if (replyCode(reply, 'object') === '200') {
      state.recording = state.pendingRecording;
      showStatus(label('recording'));
    } else if (!(reply && reply.object && reply.object.reason === 'noMicrophone')) {
      // A missing microphone is told by the reader window's own alert.
      showStatus(label('recordingFailed'));
    }
    state.pendingRecording = null;
    showRecordingState();
  });

  defineReply('orillaRecordingStopped', function (text) {
    var code = replyCode(parseJSON(text), 'audio');
    if (code === '200') {
      showStatus(label('recordingSaved'));
      // A recording made again keeps its file's name, and so its entry: the
      // players read their files anew.
      Array.prototype.forEach.call($('recordings-list').querySelectorAll('audio'), function (audio) { audio.load(); });
    } else if (code !== '202') {
      showStatus(label('recordingFailed'));
    }
    refreshRecordings();
  });

  defineReply('orillaRecordingDeleted', function (text) {
    showStatus(label(replyCode(parseJSON(text), 'object') === '200' ? 'recordingDeleted' : 'recordingFailed'));
    refreshRecordings();
  });

  function recordingList(text) {
    var reply = parseJSON(text);
    var list = reply && reply.audio ? reply.audio.pageLevelResponseSOList : null;
    return Array.isArray(list) ? list.filter(function (item) { return item && typeof item === 'object'; }) : [];
  }

  defineReply('orillaRecordingsReply', function (text) {
    state.recordings = recordingList(text);
    renderRecordings();
  });

  defineReply('orillaSubmissionsReply', function (text) {
    state.submissions = recordingList(text);
    renderRecordings();
  });

  defineReply('orillaSubmitStatusReply', function () { refreshRecordings(); });

  function hasHotspots() {
    return state.book.pages.some(function (page) {
      return page.blocks.some(function (block) { return block && block.type === 'hotspot'; });
    });
  }

  function refreshRecordings() {
    if (!params.username || !state.book)
      return;
    var fields = { product_id: textOf(params.id), userName: params.username };
    fields.resourceType = '1';
    request('GetProductResourcesData', fields, 'orillaRecordingsReply', true);
    if (hasHotspots()) {
      fields.resourceType = '2';
      request('GetResourceTypeData', fields, 'orillaSubmissionsReply', true);
    }
  }

  function renderRecordings() {
    var page = currentPage();
    if (!page)
      return;
    var mine = state.recordings.filter(function (item) { return textOf(item.object_id) === page.id; });
    var list = $('recordings-list');
    renderEntries(list, $('recordings-empty'), mine, recordingKey, function (item) { return recordingEntry(item, page); },
                  recordingControl);
    // The players are numbered in the list's order; a kept one is renamed
    // only when its number changed.
    Array.prototype.filter.call(list.querySelectorAll('li'), function (li) {
      return !(li.hidden || li.classList.contains('leaving'));
    }).forEach(function (li, index) {
      var audio = li.querySelector('audio');
      var name = label('recordingPlayer', index + 1);
      if (audio && audio.getAttribute('aria-label') !== name)
        audio.setAttribute('aria-label', name);
    });
    var hotspots = document.querySelectorAll('#page [data-hotspot]');
    for (var i = 0; i < hotspots.length; ++i) {
      var id = hotspots[i].getAttribute('data-hotspot');
      var answer = state.submissions.filter(function (item) {
        return textOf(item.hotspotId) === id && textOf(item.object_id) === page.id;
      })[0];
      var status = answer ? textOf(answer.status).toUpperCase() : '';
      hotspots[i].querySelector('.state').textContent =
        !answer ? label('noAnswer') : label(status === 'SUBMIT' || status === 'PENDINGSUBMIT' ? 'submitted' : 'notSubmitted');
      hotspots[i].querySelector('[data-role="submit"]').disabled = !answer;
    }
    showRecordingState();
  }

  function recordingKey(item) {
    return JSON.stringify([textOf(item.object_id), textOf(item.page_title), textOf(item.audioPath)]);
  }

  function recordingEntry(item, page) {
    var li = element('li', '', textOf(item.page_title));
    var path = textOf(item.audioPath);
    if (/^file:\/\//.test(path) || path.charAt(0) === '/') {
      var audio = element('audio');
      audio.controls = true;
      audio.addEventListener('play', function () { announce(label('playing')); });
      audio.addEventListener('pause', function () { announce(label('paused')); });
      audio.src = path.charAt(0) === '/' ? fileURL(path) : path;
      li.appendChild(audio);
    }
    li.appendChild(removeButton(function () {
      removeEntry(li, $('recordings-empty'), recordingControl);
      request('deleteResourceFile', { objectID: page.id, pageTitle: textOf(item.page_title), resourceType: '1' },
              'orillaRecordingDeleted');
    }));
    return li;
  }

  // A recording's entry takes the keyboard on its player, or on its Delete
  // when it has none.
  function recordingControl(li) {
    return li.querySelector('audio') || li.querySelector('button');
  }

  // ---- attachments ----

  defineReply('orillaAttachmentReply', function (text) {
    var reply = parseJSON(text);
    showStatus(label(!reply || replyCode(reply, 'object') === '404' ? 'attachmentFailed' : 'attachmentDone'));
  });

  // ---- panels and commands ----

  function panelOpen(name) {
    return isShown($(name));
  }

  function openPanel(name, open) {
    var panel = $(name);
    var tool = document.querySelector('[data-command="' + name + '"]');
    var show = open === undefined ? !panelOpen(name) : !!open;
    var hadFocus = panel.contains(document.activeElement);
    // Expanded, not pressed: a screen reader speaks a button's expanded
    // state but not its pressed one.
    tool.setAttribute('aria-expanded', String(show));
    // The engine sends no change of the state: said here.
    announce(label(show ? 'expanded' : 'collapsed', label(name)));
    if (show || !hadFocus) {
      setShown(panel, show);
      return;
    }
    // Hidden with its panel, the focus would be lost (nothing announced, the
    // next Tab from nowhere): it goes back to the panel's tool.
    tool.focus();
    leave(panel);
  }

  var COMMANDS = {
    close: function () { send('closeBrowser', null); },
    contents: function () { openPanel('contents'); },
    notes: function () { openPanel('notes'); },
    previous: function () { showPage(state.pageIndex - 1); },
    next: function () { showPage(state.pageIndex + 1); },
    speak: function () {
      var page = currentPage();
      if (state.speaking)
        request('StopSpeech', { source: { page: page.id } });
      else
        speak(pageText(page));
    },
    speakSelection: function () {
      if (state.selection)
        speak(state.selection.text);
      hideSelectionBar();
    },
    record: function () {
      var page = currentPage();
      toggleRecording({ pageTitle: page.id, resourceType: '1', objectID: page.id });
    },
    attach: function () { request('zenthoAttachment', {}, 'orillaAttachmentReply'); },
    highlight: function () {
      if (state.selection) {
        saveAnnotation(newAnnotation(HIGHLIGHT, state.selection));
        announce(label('highlighted'));
      }
      window.getSelection().removeAllRanges();
      hideSelectionBar();
    },
    note: openNoteEditor,
    cancelNote: function () { closeNoteEditor(); }
  };

  // Commands need a book, except closing.
  function runCommand(name) {
    if (!COMMANDS[name] || (!state.book && name !== 'close'))
      return false;
    COMMANDS[name]();
    return true;
  }

  document.addEventListener('click', function (event) {
    var target = event.target.closest('[data-command]');
    if (target && !target.disabled)
      runCommand(target.getAttribute('data-command'));
  });

  // The bar follows the selection however it changed (the mouse, the keys,
  // select all), once the mouse button is up.
  var mouseHeld = false;
  document.addEventListener('mousedown', function () { mouseHeld = true; });
  document.addEventListener('mouseup', function () {
    mouseHeld = false;
    setTimeout(updateSelectionBar, 0);
  });
  document.addEventListener('selectionchange', function () {
    if (!mouseHeld && !isShown($('note-editor')))
      updateSelectionBar();
  });

  // Escape closes what lies on top (the note editor, then a panel, then the
  // selection) and keeps nothing of it; a selection leaves its end as the
  // caret the next one by the keys starts from.
  function closeTopmost() {
    if (isShown($('note-editor'))) {
      closeNoteEditor();
      return true;
    }
    var open = ['notes', 'contents'].filter(panelOpen);
    if (open.length) {
      openPanel(open[0], false);
      return true;
    }
    var selection = window.getSelection();
    if (!$('selection-bar').hidden || (selection.rangeCount && !selection.isCollapsed)) {
      if (selection.rangeCount && insidePage(selection.focusNode))
        selection.collapse(selection.focusNode, selection.focusOffset);
      else
        selection.removeAllRanges();
      hideSelectionBar();
      return true;
    }
    return false;
  }

  function typingIn(target) {
    return target && (target.tagName === 'TEXTAREA' || target.tagName === 'INPUT');
  }

  // What Tab reaches, in order: shown, enabled, not taken out of the order.
  function tabStops(within) {
    var all = within.querySelectorAll('a, button, input, select, textarea, audio[controls], [tabindex]');
    return Array.prototype.filter.call(all, function (node) {
      return node.tabIndex >= 0 && !node.disabled && !node.closest('[hidden]') && node.getClientRects().length > 0;
    });
  }

  // Tab goes round the page, or round the note editor while it is open:
  // past the last control the keyboard would leave the page for a stop
  // where nothing is announced and no ring shows. True when it moved.
  function wrapTab(backward) {
    var editor = $('note-editor');
    var open = isShown(editor);
    var stops = tabStops(open ? editor : document);
    if (!stops.length)
      return false;
    var active = document.activeElement;
    var inside = !open || editor.contains(active);
    var to = null;
    if (!inside)
      to = backward ? stops[stops.length - 1] : stops[0];
    else if (!backward && active === stops[stops.length - 1])
      to = stops[0];
    else if (backward && active === stops[0])
      to = stops[stops.length - 1];
    if (!to)
      return false;
    to.focus();
    return true;
  }

  // → or Page Down on the book's last page: the page stays, and while
  // reading the focus goes to the page's last text, where the book ends (or,
  // from there, its title), which says that it is the last page.
  function sayLastPage(reading) {
    var texts = orillaReading.stops().filter(function (stop) { return stop.classList.contains('reading-stop'); });
    if (!reading || !texts.length) {
      showStatus(label('lastPage'));
      return;
    }
    var last = texts[texts.length - 1];
    focusSaying(document.activeElement !== last ? last : texts[0], label('lastPage'));
  }

  // The keys: Escape closes the topmost part, else the book (as Close does),
  // and so does Ctrl+W; Shift with the arrows, Home and End selects; Ctrl+A
  // selects the page; the arrows and Page Up/Down turn pages.
  document.addEventListener('keydown', function (event) {
    var ctrl = event.ctrlKey || event.metaKey;
    var key = event.key;
    if (key === 'Escape' && !ctrl && !event.altKey && !event.shiftKey) {
      event.preventDefault();
      if (!closeTopmost())
        runCommand('close');
      return;
    }
    if (ctrl && !event.altKey && !event.shiftKey && (key === 'w' || key === 'W')) {
      event.preventDefault();
      runCommand('close');
      return;
    }
    var barTakesTab = !$('selection-bar').hidden && !$('selection-bar').contains(document.activeElement);
    if (key === 'Tab' && !ctrl && !event.altKey && !(barTakesTab && !event.shiftKey) && wrapTab(event.shiftKey)) {
      event.preventDefault();
      return;
    }
    if (!state.book || typingIn(event.target) || event.altKey)
      return;
    if (ctrl && !event.shiftKey && (key === 'a' || key === 'A')) {
      event.preventDefault();
      selectPage();
      return;
    }
    // Tab goes from a selection to its bar, wherever the focus was.
    if (key === 'Tab' && !event.shiftKey && !ctrl && !$('selection-bar').hidden
        && !$('selection-bar').contains(document.activeElement)) {
      event.preventDefault();
      $('selection-bar').querySelector('button').focus();
      return;
    }
    if (event.shiftKey && EXTEND_KEYS[key]) {
      event.preventDefault();
      extendSelection(key, ctrl);
      return;
    }
    if (event.shiftKey || ctrl)
      return;
    var reading = orillaReading.reading(document.activeElement);
    if ((key === 'ArrowDown' || key === 'ArrowUp') && reading) {
      event.preventDefault();
      orillaReading.move(key === 'ArrowDown' ? 1 : -1);
      return;
    }
    var shown = state.pageIndex;
    var forward = key === 'ArrowRight' || key === 'PageDown';
    if (forward && state.pageIndex === state.book.pages.length - 1) {
      event.preventDefault();
      sayLastPage(reading);
      return;
    }
    if (forward)
      showPage(state.pageIndex + 1);
    else if (key === 'ArrowLeft' || key === 'PageUp')
      showPage(state.pageIndex - 1);
    // Reading goes on at the new page's title, which says the page's number.
    if (reading && state.pageIndex !== shown) {
      event.preventDefault();
      orillaReading.startPage();
    }
  });

  // ---- the test hook ----

  // Drives the page without clicks: send any action, keep every reply.
  window.orillaTest = {
    sent: sent,
    replies: replies,
    send: function (action, text) { return send(action, text === undefined ? null : text, true); },
    // Makes `name` (identifiers joined by dots) a page function that keeps
    // the replies it gets; false for any other name.
    listen: function (name) {
      if (!FUNCTION_NAME.test(name))
        return false;
      var parts = name.split('.');
      var target = window;
      for (var i = 0; i < parts.length - 1; ++i) {
        if (!target[parts[i]] || typeof target[parts[i]] !== 'object')
          target[parts[i]] = {};
        target = target[parts[i]];
      }
      target[parts[parts.length - 1]] = function (text) { record(name, text); };
      return true;
    },
    repliesTo: function (name) {
      return replies.filter(function (reply) { return reply.name === name; }).map(function (reply) { return reply.text; });
    },
    clear: function () {
      sent.length = 0;
      replies.length = 0;
    },
    command: runCommand,
    goToPage: function (number) {
      if (state.book)
        showPage(Number(number) - 1);
      return state.pageIndex + 1;
    },
    select: selectText,
    state: function () {
      var page = currentPage();
      return {
        state: document.body.getAttribute('data-state'),
        error: state.error,
        bookId: textOf(params.id),
        title: state.book ? textOf(state.book.title) : '',
        page: state.pageIndex + 1,
        pageCount: state.book ? state.book.pages.length : 0,
        pageId: page ? page.id : '',
        annotations: Object.keys(state.annotations).length,
        recordings: state.recordings.length,
        speaking: state.speaking,
        recording: !!state.recording,
        bridge: !!(window.orillaMac && typeof window.orillaMac.callbackFromOrilla === 'function')
      };
    }
  };

  // ---- start ----

  var labelled = document.querySelectorAll('[data-label]');
  for (var i = 0; i < labelled.length; ++i)
    labelled[i].textContent = label(labelled[i].getAttribute('data-label'));
  var named = document.querySelectorAll('[data-aria-label]');
  for (var n = 0; n < named.length; ++n)
    named[n].setAttribute('aria-label', label(named[n].getAttribute('data-aria-label')));
  document.documentElement.lang = (params.lang || 'en').slice(0, 2);
  $('page-message').textContent = label('loading');
  var theme = textOf(params.themeUrl);
  if (theme.charAt(0) === '/' && /\.css$/i.test(theme))
    $('theme').href = fileURL(theme);
  loadBook();
}());
