// A one-question quiz widget: { "type": "quiz", "question": "...", "choices": ["..."], "answer": 0 }
(function () {
  'use strict';
  window.Zentho.register('quiz', function (element, quiz) {
    element.textContent = '';
    var question = document.createElement('p');
    question.textContent = quiz.question;
    element.appendChild(question);
    var feedback = document.createElement('p');
    (quiz.choices || []).forEach(function (choice, index) {
      var button = document.createElement('button');
      button.type = 'button';
      button.textContent = choice;
      button.onclick = function () {
        feedback.textContent = index === quiz.answer ? 'Correct' : 'Try again';
      };
      element.appendChild(button);
    });
    element.appendChild(feedback);
  });
})();
