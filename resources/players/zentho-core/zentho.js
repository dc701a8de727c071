// The interactive-content player's core: widgets register a renderer by type,
// and the reader page asks for an element to be filled from a definition.
(function (global) {
  'use strict';
  var renderers = {};
  global.Zentho = {
    version: '1.0.0',
    register: function (type, renderer) { renderers[type] = renderer; },
    render: function (element, definition) {
      var renderer = renderers[definition && definition.type];
      if (!renderer) {
        element.textContent = 'This interactive content cannot be shown.';
        return false;
      }
      renderer(element, definition);
      return true;
    }
  };
})(window);
