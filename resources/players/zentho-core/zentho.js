// The interactive-content player's core: widgets register a renderer by type,
// and the reader page asks for an element to be filled from a specification.
(function (global) {
  'use strict';
  var renderers = {};
  global.Zentho = {
    version: '1.0.0',
    register: function (type, renderer) { renderers[type] = renderer; },
    render: function (element, specification) {
      var renderer = renderers[specification && specification.type];
      if (!renderer) {
        element.textContent = 'This interactive content cannot be shown.';
        return false;
      }
      renderer(element, specification);
      return true;
    }
  };
})(window);
