/*
 * Builds the prerequisites window over one TKVPrereqRun and serves as the adapter that the
 * prerequisites' resolve actions report to. Loaded runs the checks and fills one list row per
 * unsatisfied prerequisite, so row i always equals entry i of the run. Selecting a row shows its
 * description and action buttons, and a click runs the action; a resolved row is removed from the
 * list and the run together. beginAction, setActionText, setProgress and endAction, called by the
 * prerequisite during an action, show its progress and pump events so the window stays painted.
 */
#include "prereq/window/MainForm.h"

#include "prereq/window/QtPrereqDialogs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace {

QString qtText(const std::string& aText) {
  return QString::fromStdString(aText);
}

// The product logo of the title bar: a white check mark on a green tile.
QPixmap logoPixmap() {
  QPixmap pixmap(40, 40);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x2e, 0x8b, 0x57));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(2, 2, 36, 36), 7, 7);
  QPen pen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  QPainterPath check;
  check.moveTo(11, 21);
  check.lineTo(17, 27);
  check.lineTo(29, 13);
  painter.drawPath(check);
  return pixmap;
}

QPushButton* hiddenButton(const char* aName, QWidget* aParent) {
  auto* button = new QPushButton(aParent);
  button->setObjectName(QString::fromLatin1(aName));
  // Buttons start hidden; lvPRSelectItem and beginAction decide when each one shows.
  button->setVisible(false);
  return button;
}

} // namespace

TMainForm::TMainForm(TKVPrereqRun& aRun, TKVPrereqRegistry& aRegistry, TKVPrereqServices& aServices,
                     QWidget* aParent)
    : QWidget(aParent), fRun(aRun), fRegistry(aRegistry), fServices(aServices) {
  if (fServices.Dialogs == nullptr) {
    // When no dialogs were given, the form makes its own and puts them into the shared services,
    // where Loaded and runAction use them.
    fOwnDialogs = std::make_unique<TQtPrereqDialogs>(this);
    fServices.Dialogs = fOwnDialogs.get();
  }
  if (!fServices.OnWaitStep) {
    fOwnWaitStep = true;
    // The installers' wait steps then pump this window's events, so it repaints while a long call
    // runs.
    fServices.OnWaitStep = [this] { processMessages(); };
  }
  createControls();
}

TMainForm::~TMainForm() {
  // Pointers to this form's dialogs and to processMessages are cleared, so the services hold none
  // of them once the form is gone; pointers set by others stay.
  if (fOwnDialogs && fServices.Dialogs == fOwnDialogs.get()) {
    fServices.Dialogs = nullptr;
  }
  if (fOwnWaitStep) {
    fServices.OnWaitStep = nullptr;
  }
}

void TMainForm::createControls() {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Installationsvoraussetzungen"));
  resize(580, 470);

  QFrame* pnlTop = createTopPanel();

  lblAppinfo = new QLabel(this);
  lblAppinfo->setObjectName(QStringLiteral("lblAppinfo"));
  lblAppinfo->setWordWrap(true);

  createPrereqList();

  mmoDescription = new QPlainTextEdit(this);
  mmoDescription->setObjectName(QStringLiteral("mmoDescription"));
  mmoDescription->setReadOnly(true);
  mmoDescription->setMaximumHeight(90);

  QHBoxLayout* actionLayout = createActionButtons();
  QHBoxLayout* progressLayout = createProgressRow();

  auto* bodyLayout = new QVBoxLayout;
  bodyLayout->setContentsMargins(12, 10, 12, 12);
  bodyLayout->addWidget(lblAppinfo);
  // The list takes the spare height; the description box is capped at 90 pixels.
  bodyLayout->addWidget(lvPR, 1);
  bodyLayout->addWidget(mmoDescription);
  bodyLayout->addLayout(actionLayout);
  bodyLayout->addWidget(lblCurrentAction);
  bodyLayout->addLayout(progressLayout);

  auto* mainLayout = new QVBoxLayout(this);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);
  mainLayout->addWidget(pnlTop);
  mainLayout->addLayout(bodyLayout, 1);
}

QFrame* TMainForm::createTopPanel() {
  auto* pnlTop = new QFrame(this);
  pnlTop->setObjectName(QStringLiteral("pnlTop"));
  pnlTop->setAutoFillBackground(true);
  QPalette topPalette = pnlTop->palette();
  topPalette.setColor(QPalette::Window, Qt::black);
  topPalette.setColor(QPalette::WindowText, Qt::white);
  pnlTop->setPalette(topPalette);
  auto* logo = new QLabel(pnlTop);
  logo->setObjectName(QStringLiteral("imgLogo"));
  logo->setPixmap(logoPixmap());
  lblPrereqsApp = new QLabel(QStringLiteral("Voraussetzungen zur Installation"), pnlTop);
  lblPrereqsApp->setObjectName(QStringLiteral("lblPrereqsApp"));
  QFont titleFont = lblPrereqsApp->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
  lblPrereqsApp->setFont(titleFont);
  auto* topLayout = new QHBoxLayout(pnlTop);
  topLayout->setContentsMargins(10, 8, 10, 8);
  topLayout->setSpacing(12);
  topLayout->addWidget(logo);
  topLayout->addWidget(lblPrereqsApp, 1);
  return pnlTop;
}

void TMainForm::createPrereqList() {
  lvPR = new QTreeWidget(this);
  lvPR->setObjectName(QStringLiteral("lvPR"));
  lvPR->setColumnCount(2);
  lvPR->setHeaderLabels({QStringLiteral("Bezeichnung"), QStringLiteral("Vorschlag")});
  lvPR->setRootIsDecorated(false);
  lvPR->setItemsExpandable(false);
  lvPR->setSelectionMode(QAbstractItemView::SingleSelection);
  lvPR->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvPR->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvPR->header()->setStretchLastSection(false);
  lvPR->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  lvPR->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  // Every selection change, including a cleared selection, updates the description and the
  // buttons.
  connect(lvPR, &QTreeWidget::itemSelectionChanged, this, [this] { lvPRSelectItem(); });
}

QHBoxLayout* TMainForm::createActionButtons() {
  btnActionDirect = hiddenButton("btnActionDirect", this);
  btnActionUser = hiddenButton("btnActionUser", this);
  btnActionNone = hiddenButton("btnActionNone", this);
  connect(btnActionDirect, &QPushButton::clicked, this, [this] { btnActionDirectClick(); });
  connect(btnActionUser, &QPushButton::clicked, this, [this] { btnActionUserClick(); });
  connect(btnActionNone, &QPushButton::clicked, this, [this] { btnActionNoneClick(); });
  btnClose = hiddenButton("btnClose", this);
  btnClose->setText(QStringLiteral("Schließen"));
  connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
  auto* actionLayout = new QHBoxLayout;
  actionLayout->addStretch(1);
  actionLayout->addWidget(btnActionDirect);
  actionLayout->addWidget(btnActionUser);
  actionLayout->addWidget(btnActionNone);
  actionLayout->addWidget(btnClose);
  return actionLayout;
}

QHBoxLayout* TMainForm::createProgressRow() {
  lblCurrentAction = new QLabel(QStringLiteral("---"), this);
  lblCurrentAction->setObjectName(QStringLiteral("lblCurrentAction"));
  lblCurrentAction->setVisible(false);
  pbCurrentAction = new QProgressBar(this);
  pbCurrentAction->setObjectName(QStringLiteral("pbCurrentAction"));
  pbCurrentAction->setVisible(false);
  btnCancel = hiddenButton("btnCancel", this);
  btnCancel->setText(QStringLiteral("Abbrechen"));
  btnCancel->setEnabled(false);
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  auto* progressLayout = new QHBoxLayout;
  progressLayout->addWidget(pbCurrentAction, 1);
  progressLayout->addWidget(btnCancel);
  return progressLayout;
}

void TMainForm::Loaded() {
  try {
    fRun.check(fRegistry);
  } catch (const std::exception& error) {
    // Dialogs is set here, because the constructor fills it when none was given. After a failed
    // check, the list shows the entries found before the error.
    fServices.Dialogs->showError(error.what());
  }
  lblAppinfo->setText(qtText(fRun.appInfoText()));
  if (fRun.endsAtOnce()) {
    // With nothing missing and "autoclose" given, no rows are made; endsAtOnce tells the program
    // to end without showing the window.
    return;
  }
  // Row i stands for entry i of the prerequisites to solve.
  for (const auto& [word, prereqPointer] : fRun.preReqsToSolve()) {
    const TAbstractKVPrereq& prereq = *prereqPointer;
    new QTreeWidgetItem(lvPR,
                        {qtText(prereqDisplayName(word, prereq)), qtText(prereq.Suggestion())});
  }
  (void)fRun.autoResolve(); // read, as installers pass it, without effect
}

void TMainForm::showEvent(QShowEvent* aEvent) {
  QWidget::showEvent(aEvent);
  // Qt sends a show event each time the window is shown; FormShow runs on the first only.
  if (!fShown) {
    fShown = true;
    FormShow();
  }
}

void TMainForm::closeEvent(QCloseEvent* aEvent) {
  // An action cannot be cancelled; the window stays until it is over.
  if (fActionRunning) {
    // ignore keeps the window open; it can close once endAction has run.
    aEvent->ignore();
    return;
  }
  QWidget::closeEvent(aEvent);
}

void TMainForm::FormShow() {
  if (const QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    // Centers the whole frame, title bar included, on the screen's area without panels.
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  if (lvPR->topLevelItemCount() > 0) {
    // Selecting the first row emits itemSelectionChanged, which runs lvPRSelectItem; with no rows
    // it must be called directly to set the description and the close button.
    lvPR->setCurrentItem(lvPR->topLevelItem(0));
  } else {
    lvPRSelectItem();
  }
}

int TMainForm::selectedRow() const {
  const auto selected = lvPR->selectedItems();
  // -1 when nothing is selected; single selection makes the first selected item the only one.
  return selected.isEmpty() ? -1 : lvPR->indexOfTopLevelItem(selected.front());
}

void TMainForm::lvPRSelectItem() {
  const int row = selectedRow();
  // Also handles a selected row beyond the run's entries, though removeRow keeps both the same
  // length.
  if (row < 0 || static_cast<std::size_t>(row) >= fRun.preReqsToSolve().size()) {
    const bool allMet = fRun.checked() && fRun.preReqsToSolve().empty();
    mmoDescription->setPlainText(QString::fromUtf8(allMet ? SC_ALLMETTEXT : SC_NOSELECTIONTEXT));
    for (QPushButton* button : {btnActionDirect, btnActionUser, btnActionNone}) {
      button->setText({});
      button->setVisible(false);
    }
    // Close shows only once every prerequisite is met; otherwise the user has to pick a row.
    btnClose->setVisible(allMet);
    return;
  }
  btnClose->setVisible(false);
  const TAbstractKVPrereq& prereq = *fRun.preReqsToSolve()[static_cast<std::size_t>(row)].second;
  mmoDescription->setPlainText(qtText(prereq.Description()));
  btnActionDirect->setText(qtText(prereq.ResolveCaptionDirect()));
  btnActionDirect->setVisible(prereq.CanResolveDirect());
  btnActionUser->setText(qtText(prereq.ResolveCaptionUser()));
  btnActionUser->setVisible(prereq.CanResolveUser());
  btnActionNone->setText(QString::fromUtf8(SC_SKIPCAPTION));
  btnActionNone->setVisible(prereq.CanResolveNone());
}

void TMainForm::btnActionDirectClick() {
  runAction([this](TAbstractKVPrereq& aPrereq) { return aPrereq.handleResolveDirect(*this); });
}

void TMainForm::btnActionUserClick() {
  runAction([this](TAbstractKVPrereq& aPrereq) { return aPrereq.handleResolveUser(*this); });
}

void TMainForm::btnActionNoneClick() {
  runAction([this](TAbstractKVPrereq& aPrereq) {
    const std::string question = "Wollen Sie diese Voraussetzung \"" + aPrereq.Caption() +
                                 "\" wirklich ignorieren? Das zu installierende Programm läuft "
                                 "dann evtl. nicht korrekt!";
    // A declined question counts as not resolved and leaves the row; handleResolveNone runs only
    // on yes.
    return fServices.Dialogs->askYesNo(IKVPrereqDialogs::pdkWarning, question) &&
           aPrereq.handleResolveNone(*this);
  });
}

void TMainForm::btnCancelClick() {
  // An action cannot be cancelled; the button is shown, disabled, while one runs.
}

void TMainForm::runAction(const std::function<bool(TAbstractKVPrereq&)>& aAction) {
  const int row = selectedRow();
  // A click that arrives while an action pumps events is dropped.
  if (row < 0 || fActionRunning) {
    return;
  }
  // The selected row indexes the run's list directly, which works because Loaded and removeRow
  // keep them in step.
  TAbstractKVPrereq& prereq = *fRun.preReqsToSolve()[static_cast<std::size_t>(row)].second;
  bool resolved = false;
  try {
    resolved = aAction(prereq);
  } catch (const std::exception& error) {
    // The action has run endAction already; the row stays.
    fServices.Dialogs->showError(error.what());
    return;
  }
  if (resolved) {
    removeRow(row);
  }
}

void TMainForm::removeRow(int aRow) {
  // The selection is dropped first; lvPRSelectItem then shows the no-selection state until a row
  // is chosen.
  lvPR->clearSelection();
  lvPR->setCurrentItem(nullptr);
  delete lvPR->takeTopLevelItem(aRow);
  // The item and the run's entry go at the same index, keeping row i equal to entry i.
  fRun.removeResolved(static_cast<std::size_t>(aRow));
  if (fRun.preReqsToSolve().empty() && fRun.autoClose()) {
    // With "autoclose", the window closes after the last row is resolved.
    close();
    return;
  }
  lvPRSelectItem();
}

void TMainForm::processMessages() {
  QCoreApplication::processEvents();
}

void TMainForm::beginAction() {
  // Set first, so closeEvent refuses to close while the action's own event pumping runs.
  fActionRunning = true;
  fProgressShift = 0;
  pbCurrentAction->setValue(0);
  pbCurrentAction->setVisible(true);
  lblCurrentAction->clear();
  lblCurrentAction->setVisible(true);
  btnCancel->setVisible(true);
  btnActionDirect->setVisible(false);
  btnActionUser->setVisible(false);
  btnActionNone->setVisible(false);
  // The disabled list keeps the selected row, and so the running prerequisite, fixed during the
  // action.
  lvPR->setEnabled(false);
  // Pumps events so the hidden buttons and the shown bar are painted before the long work starts.
  processMessages();
}

void TMainForm::endAction() {
  lvPR->setEnabled(true);
  processMessages();
  btnCancel->setVisible(false);
  pbCurrentAction->setValue(0);
  pbCurrentAction->setVisible(false);
  lblCurrentAction->clear();
  lblCurrentAction->setVisible(false);
  // Cleared last, after the final repaint, so a close request during endAction's event pumping is
  // still refused.
  fActionRunning = false;
  processMessages();
}

void TMainForm::setActionText(const std::string& aText) {
  // Each text change is painted at once, because the action runs on the window thread and blocks
  // the event loop between calls.
  lblCurrentAction->setText(qtText(aText));
  processMessages();
}

void TMainForm::setProgress(std::int64_t aPosition, std::int64_t aMin, std::int64_t aMax) {
  constexpr std::int64_t IC_BARLIMIT = std::numeric_limits<int>::max();
  // A negative aMin or aMax keeps the bar's current bound; a negative aMax also keeps the previous
  // shift.
  if (aMax >= 0) {
    fProgressShift = 0;
    // The shift halves values until the maximum fits an int: aMax 5,000,000,000 needs shift 2,
    // which gives a bar maximum of 1,250,000,000, and every value is divided by 4 alike.
    while ((aMax >> fProgressShift) > IC_BARLIMIT) {
      ++fProgressShift;
    }
  }
  const auto scaled = [this](std::int64_t aValue) {
    return static_cast<int>(aValue >> fProgressShift);
  };
  // Bounds are set only when they change.
  if (aMin >= 0 && scaled(aMin) != pbCurrentAction->minimum()) {
    pbCurrentAction->setMinimum(scaled(aMin));
  }
  if (aMax >= 0 && scaled(aMax) != pbCurrentAction->maximum()) {
    pbCurrentAction->setMaximum(scaled(aMax));
  }
  pbCurrentAction->setValue(static_cast<int>(
      std::clamp<std::int64_t>(aPosition >> fProgressShift, -IC_BARLIMIT, IC_BARLIMIT)));
  processMessages();
}
