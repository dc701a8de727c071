// Shows an assessment and scores it. The assessment is a JSON file named by
// the page's "assessment" query parameter (relative to the page):
// { "title": "...", "questions": [ { "text": "...", "choices": ["..."], "answer": 0 } ] }
(function () {
  'use strict';

  var form = document.getElementById('questions');
  var submit = document.getElementById('submit');
  var result = document.getElementById('result');

  function text(tag, content) {
    var element = document.createElement(tag);
    element.textContent = content;
    return element;
  }

  function render(assessment) {
    document.getElementById('title').textContent = assessment.title || 'Assessment';
    (assessment.questions || []).forEach(function (question, index) {
      var set = document.createElement('fieldset');
      set.appendChild(text('legend', (index + 1) + '. ' + question.text));
      (question.choices || []).forEach(function (choice, choiceIndex) {
        var label = document.createElement('label');
        var input = document.createElement('input');
        input.type = 'radio';
        input.name = 'q' + index;
        input.value = String(choiceIndex);
        label.appendChild(input);
        label.appendChild(document.createTextNode(' ' + choice));
        set.appendChild(label);
      });
      form.appendChild(set);
    });
    submit.hidden = false;
    submit.onclick = function () {
      var questions = assessment.questions || [];
      var correct = questions.filter(function (question, index) {
        var chosen = form.querySelector('input[name="q' + index + '"]:checked');
        return chosen && Number(chosen.value) === question.answer;
      }).length;
      result.textContent = correct + ' / ' + questions.length;
      result.hidden = false;
    };
  }

  var source = new URLSearchParams(window.location.search).get('assessment');
  if (!source) {
    form.appendChild(text('p', 'No assessment was given.'));
    return;
  }
  fetch(source)
    .then(function (response) { return response.json(); })
    .then(render)
    .catch(function () { form.appendChild(text('p', 'The assessment could not be read.')); });
})();
