// Predict mode: asks the step's question (from memtrace.predict) before it is shown, keeps the score locally.
"use strict";
const predict = {
  on: false,
  questions: new Map(data.questions.map((question) => [question.step, question])),
  answers: {},  // step index -> {choice, right} or {skipped: true}
  shown: -1,    // the step whose question the panel holds
  drawn: -1,    // the step drawn last
  hidden: null, // the source line whose comment is hidden, to show again
  result: "",   // what to announce once the next step is drawn
  written: "",  // the fragment the page last wrote
};

// One key per program and trace, so that two pages on file:// keep two scores.
predict.key = (() => {
  let hash = 0;
  for (const line of trace.source.lines.concat(trace.output))
    for (let i = 0; i < line.length; i++) hash = (hash * 31 + line.charCodeAt(i)) | 0;
  return `memory-trace predict ${trace.source.file} ${steps.length} ${hash}`;
})();

function predictLoad() {
  try {
    const saved = JSON.parse(localStorage.getItem(predict.key) || "{}");
    predict.on = saved.on === undefined ? data.ask === true : saved.on === true;
    predict.answers = saved.answers && typeof saved.answers === "object" ? saved.answers : {};
  } catch (error) {
    predict.on = data.ask === true;  // storage off, or a damaged entry: start afresh
    predict.answers = {};
  }
}

function predictSave() {
  try {
    localStorage.setItem(predict.key, JSON.stringify({on: predict.on, answers: predict.answers}));
  } catch (error) {
    // Storage may be off (a private window): the score lasts until the page closes.
  }
}

function predictScore() {
  const answers = Object.values(predict.answers);
  const right = answers.filter((a) => a.right).length;
  const tried = answers.filter((a) => !a.skipped).length;
  const skipped = answers.length - tried;
  return `Score: ${right} right of ${tried} answered` + (skipped ? `, ${skipped} skipped` : "") +
    `; ${predict.questions.size} questions in this run.`;
}

// The value cells and boxes of the picture that a question's choices name.
function predictTargets(question) {
  return question.choices.map((choice) => {
    if (choice.block !== undefined) return document.querySelector(`#heap [data-block="${choice.block}"]`);
    if (choice.path === undefined) return null;
    const frame = document.querySelector(`#stack [data-frame="${choice.frame}"]`);
    return frame && [...frame.querySelectorAll("td.value")].find((td) => td.dataset.path === choice.path);
  });
}

function predictDraw(index) {
  // A #step=N&predict that the page did not write itself (a link followed) turns predict mode on.
  if (!predict.on && location.hash !== predict.written && /&predict$/.test(location.hash)) {
    predict.on = true;
    predictSave();
  }
  const panel = $("predict");
  $("predict-toggle").setAttribute("aria-pressed", String(predict.on));
  panel.hidden = !predict.on;
  predictShowComment();
  if (predict.on && index !== predict.drawn) predictPassed(index);
  predict.drawn = index;
  $("predict-result").textContent = predict.result;
  predict.result = "";
  if (!predict.on) {
    predict.shown = -1;
    return;
  }
  $("predict-score").textContent = predictScore();
  const question = predict.questions.get(index);
  predict.shown = question ? index : -1;
  const choices = $("predict-choices");
  if (!question) {
    const later = [...predict.questions.keys()].find((step) => step > index);
    $("predict-ask").textContent = later === undefined ? "No more questions in this run."
      : `Nothing to predict at this step: the next question is at step ${later + 1}.`;
    choices.replaceChildren();
    $("predict-skip").hidden = true;
    return;
  }
  const answer = predict.answers[index];
  $("predict-ask").textContent = question.ask +
    (answer ? answer.skipped ? " (skipped)" : answer.right ? " (you were right)" : " (not this time)" : "");
  const targets = predictTargets(question);
  const buttons = question.choices.map((choice, n) => {
    const button = element("button", "choice", choice.label);
    button.type = "button";
    button.dataset.choice = n;
    if (answer) {
      button.disabled = true;
      if (question.answer.includes(n)) button.classList.add("right");
      if (answer.choice === n) button.setAttribute("aria-pressed", "true");
    } else {
      button.addEventListener("click", () => predictAnswer(n));
      if (targets[n]) targets[n].classList.add("pickable");
    }
    return button;
  });
  choices.replaceChildren(...buttons);
  $("predict-skip").hidden = Boolean(answer);
  if (!answer && question.hide) predictHideComment(question.hide);
}

// While its question is asked, a line's comment (which may give the answer away)
// gives way to a note; both as memtrace.predict wrote them.
function predictHideComment(hide) {
  const code = $("source").children[hide.line - 1].querySelector(".code");
  code.replaceChildren(hide.code, element("span", "hidden-comment", hide.note));
  predict.hidden = hide.line;
}

function predictShowComment() {
  if (predict.hidden === null) return;
  $("source").children[predict.hidden - 1].querySelector(".code").textContent =
    trace.source.lines[predict.hidden - 1];
  predict.hidden = null;
}

// The question the panel asked, unanswered, counts as skipped once a move goes past it:
// the step drawn now shows its answer.
function predictPassed(index) {
  const question = predict.shown < index && predict.questions.get(predict.shown);
  if (!question || predict.answers[question.step]) return;
  predict.answers[question.step] = {skipped: true};
  predict.result = predictSaid(question, null);
  predictSave();
}

function predictSaid(question, choice) {
  const said = question.answer.map((n) => question.choices[n].label).join(" or ");
  if (choice === null) return `Skipped. The answer: ${said}. ${question.explain}`;
  if (question.answer.includes(choice)) return "Right. " + question.explain;
  return `Not quite: you chose ${question.choices[choice].label}; the answer is ${said}. ` +
    question.explain;
}

// Answering, or skipping, shows the step the question was about and says why.
function predictAnswer(choice) {
  const question = predict.questions.get(predict.shown);
  if (!question || predict.answers[question.step]) return;
  const skipped = choice === null;
  const right = !skipped && question.answer.includes(choice);
  predict.answers[question.step] = skipped ? {skipped: true} : {choice, right};
  predictSave();
  predict.result = predictSaid(question, choice);
  go(question.step + 1);
  const next = $("predict-choices").querySelector("button:not([disabled])");
  (next || $("next")).focus();
}

function predictSet(on) {
  predict.on = on;
  predictSave();
  go(current, true);
}

$("predict-toggle").addEventListener("click", () => predictSet(!predict.on));
$("predict-skip").addEventListener("click", () => predictAnswer(null));
$("predict-reset").addEventListener("click", () => {
  predict.answers = {};
  predictSave();
  go(current, true);
  $("predict-result").textContent = "The score is back to nothing; every question is asked again.";
});
// A box or value cell of the picture answers the question it is a choice of.
$("memory").addEventListener("click", (event) => {
  const question = predict.on && predict.questions.get(predict.shown);
  if (!question || predict.answers[question.step]) return;
  const targets = predictTargets(question);
  let cell = event.target;
  while (cell && cell !== $("memory")) {
    const n = targets.indexOf(cell);
    if (n >= 0) return predictAnswer(n);
    cell = cell.parentElement;
  }
});
// Up and down move between the choices, a digit picks one.
$("predict").addEventListener("keydown", (event) => {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const buttons = [...$("predict-choices").querySelectorAll("button:not([disabled])")];
  const at = buttons.indexOf(document.activeElement);
  if ((event.key === "ArrowDown" || event.key === "ArrowUp") && at >= 0) {
    buttons[(at + (event.key === "ArrowDown" ? 1 : buttons.length - 1)) % buttons.length].focus();
    event.preventDefault();
  } else if (/^[1-9]$/.test(event.key) && buttons[Number(event.key) - 1]) {
    buttons[Number(event.key) - 1].click();
    event.preventDefault();
  }
});

predictLoad();
if (/&predict$/.test(location.hash)) predict.on = true;
hooks.drawn.push(predictDraw);
hooks.fragment = () => {
  const tail = predict.on ? "&predict" : "";
  predict.written = `#step=${current + 1}${tail}`;
  return tail;
};
