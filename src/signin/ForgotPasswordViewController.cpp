/*
 * Shows the password-reset card and runs the request behind it. The constructor builds the
 * widgets, viewDidLoad() presents the screen with the submit button inactive, and viewWillAppear()
 * applies texts, styles and the tenant's choice about the powered-by row. Submitting checks the
 * network and the name, then moves to the operations queue, where the tenant configuration must
 * load before the reset request is sent. The screen may be gone by the time an answer arrives, so
 * the queued work reaches it through a guarded pointer. The card's height is shared state:
 * setTenantBasedFeatures() sets it and layoutViews() places everything by it.
 */
#include "signin/ForgotPasswordViewController.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "server/TenantConfigurationServices.h"
#include "server/WebServices.h"
#include "signin/ForgetPasswordServices.h"
#include "signin/SignInLook.h"
#include "ui/Fonts.h"
#include "util/DispatchQueue.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

using namespace SignInLook;

// Inside the card, under the logo: the title, the field and the two buttons.
constexpr int kTitleHeight = 24;
constexpr int kFieldTop = 36;
constexpr int kButtonsTop = 92;
constexpr int kButtonGap = 10;
// The form ends at the lower edge of the buttons, so moving them down also makes it taller.
constexpr int kFormHeight = kButtonsTop + FieldHeight;

QFont face(const char *name, int size)
{
    return Fonts::font(QString::fromLatin1(name), size);
}

// The platform's white space (the space separators and the tab) and its line
// breaks.
bool isBlank(QChar c)
{
    // The tab needs its own test because Unicode files it under control characters, not space
    // separators. The no-break space is a separator and counts as blank.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    // The range covers line feed, vertical tab, form feed and carriage return; the others are next
    // line, line separator and paragraph separator.
    return (u >= 0x0a && u <= 0x0d) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Cuts matching characters from both ends and leaves those in the middle. With blanks cut, "  ab "
// ends with begin 2 and end 4, so mid(2, 2) returns "ab". When everything matches, begin meets end
// and the result is empty.
QString trimmedOf(const QString &text, bool (*cut)(QChar))
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && cut(text.at(begin)))
        ++begin;
    while (end > begin && cut(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

ForgotPasswordViewController::ForgotPasswordViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("ForgotPasswordViewController"));
    makeScene();
}

ForgotPasswordViewController::~ForgotPasswordViewController() = default;

QString ForgotPasswordViewController::userNameFromText(const QString &text)
{
    // Blanks go first, then line breaks, in one pass each. "  ab\n" becomes "ab", while a blank
    // that sits behind a line break, as in "\n ab", is kept.
    return trimmedOf(trimmedOf(text, isBlank), isLineBreak);
}

// ---- the scene ----

void ForgotPasswordViewController::makeScene()
{
    // Parents are made before their children, and the connections and the first layout come last
    // because they use the finished widgets.
    viewForgotPassword = make<QFrame>(this, "viewForgotPassword");
    SignInLook::styleCard(viewForgotPassword);
    imageViewForgotPasswordLogo = makeLogo(viewForgotPassword, "imageViewForgotPasswordLogo");

    viewUserForm = make<QFrame>(viewForgotPassword, "viewUserForm");
    viewUserForm->setGeometry(CardInset, PanelTop, CardInnerWidth, kFormHeight);
    labelForgotPassword = make<QLabel>(viewUserForm, "labelForgotPassword");
    labelForgotPassword->setGeometry(0, 0, CardInnerWidth, kTitleHeight);
    boxForgotPassword = make<QFrame>(viewUserForm, "boxForgotPassword");
    boxForgotPassword->setGeometry(0, kFieldTop, CardInnerWidth, FieldHeight);
    textfieldUsername = makeField(boxForgotPassword, "textfieldUsername");
    // The right button is placed from the right edge, so a pixel lost in the division widens the
    // gap: an inner width of 301 would give two buttons of 145 and a gap of 11.
    const int buttonWidth = (CardInnerWidth - kButtonGap) / 2;
    btnCancelForgotPassword = make<QPushButton>(viewUserForm, "btnCancelForgotPassword");
    btnCancelForgotPassword->setGeometry(0, kButtonsTop, buttonWidth, FieldHeight);
    btnSubmitForgotPassword = make<QPushButton>(viewUserForm, "btnSubmitForgotPassword");
    btnSubmitForgotPassword->setGeometry(CardInnerWidth - buttonWidth, kButtonsTop, buttonWidth, FieldHeight);

    separatorPoweredBy = make<QFrame>(viewForgotPassword, "separatorPoweredBy");
    btnPoweredByPlaceholder = make<QPushButton>(viewForgotPassword, "btnPoweredByPlaceholder");
    btnPoweredByPlaceholder->setFlat(true);
    btnPoweredByPlaceholder->setFocusPolicy(Qt::NoFocus);
    btnTavrixPoweredBy = make<QPushButton>(viewForgotPassword, "btnTavrixPoweredBy");
    btnTavrixPoweredBy->setFlat(true);

    connect(btnSubmitForgotPassword, &QPushButton::clicked, this, [this] { btnSubmitForgotPasswordPressed(); });
    connect(btnCancelForgotPassword, &QPushButton::clicked, this, [this] { btnCancelForgotPasswordPressed(); });
    connect(btnTavrixPoweredBy, &QPushButton::clicked, this, [this] { btnTavrixPoweredByLinkPressed(); });
    // textChanged also fires for changes made in code, so clearing the field after a request
    // passes through the same handler as typing.
    connect(textfieldUsername, &QLineEdit::textChanged, this, [this] { controlTextDidChange(textfieldUsername); });
    // Return reaches the submit handler directly, even while the button is inactive, which is one
    // reason the handler tests for an empty name itself.
    connect(textfieldUsername, &QLineEdit::returnPressed, this, [this] { btnSubmitForgotPasswordPressed(); });
    layoutViews();
}

// ---- life cycle ----

void ForgotPasswordViewController::viewDidLoad()
{
    Utility::presentViewController(this);
    SignInLook::setSubmitButtonActive(btnSubmitForgotPassword, false);
}

void ForgotPasswordViewController::viewWillAppear()
{
    // This may run again while the screen is in use, so both calls set the whole state anew
    // instead of adding to it.
    applyViewCustomizations();
    setTenantBasedFeatures();
    // The field takes the focus as the screen comes up; a refresh of the
    // screen in use (the reader engine installed meanwhile) leaves it where
    // the user put it.
    if (QWidget *held = window()->focusWidget(); !held || !isAncestorOf(held))
        textfieldUsername->setFocus();
}

void ForgotPasswordViewController::setTenantBasedFeatures()
{
    const bool poweredBy = TavrixManager::boolValue(TavrixManager::singletonInstance()->strPoweredByLinkVisibility());
    // The casts give the list one element type; without them the button and frame pointers would
    // not form a list the loop can deduce.
    for (QWidget *part : {static_cast<QWidget *>(btnPoweredByPlaceholder), static_cast<QWidget *>(btnTavrixPoweredBy),
                          static_cast<QWidget *>(separatorPoweredBy)})
        part->setHidden(!poweredBy);
    // The height must be set before the layout call below, which centres the card and places the
    // bottom row from it.
    m_cardHeight = poweredBy ? CardHeight : CardHeightWithoutPoweredBy;
    layoutViews();
}

void ForgotPasswordViewController::applyViewCustomizations()
{
    SignInLook::styleTextField(boxForgotPassword, textfieldUsername, QStringLiteral("ID_PLACEHOLDER_USERNAME"));
    const QColor white(Qt::white);
    SignInLook::styleButton(btnSubmitForgotPassword, QStringLiteral("ID_BUTTON_SUBMIT"), SignInLook::submitGreen(), white,
                            face("SFUIText-Medium", 14));
    SignInLook::styleButton(btnCancelForgotPassword, QStringLiteral("ID_BUTTON_CANCEL"),
                            QColor::fromRgbF(231 / 255.0f, 76 / 255.0f, 60 / 255.0f), white, face("SFUIText-Medium", 14));
    SignInLook::stylePoweredByRow(separatorPoweredBy, btnPoweredByPlaceholder, btnTavrixPoweredBy);

    labelForgotPassword->setStyleSheet(QStringLiteral("QLabel { color: white; background: transparent; }"));
    labelForgotPassword->setText(CustomLocalizedString(QStringLiteral("ID_BTN_LABEL_RESET_PASSWORD")));
    labelForgotPassword->setFont(face("SFUIText-Regular", 17));
    // The powered-by row's width follows its new texts.
    layoutViews();
}

// ---- typing ----

void ForgotPasswordViewController::controlTextDidChange(QLineEdit *field)
{
    // The button depends on whether there is any text, not on its length, so it is updated before
    // the limit is applied.
    performEnableDisableOperationforCurrentEditingTextfield(field);
    if (field->text().size() <= UserNameLimit)
        return;
    // The shortened text is not an edit of its own.
    const QSignalBlocker quiet(field);
    field->setText(SignInLook::cutToLimit(field->text(), UserNameLimit));
}

void ForgotPasswordViewController::performEnableDisableOperationforCurrentEditingTextfield(QLineEdit *field)
{
    // A null field counts as empty and leaves the button inactive.
    SignInLook::setSubmitButtonActive(btnSubmitForgotPassword, field && !field->text().isEmpty());
}

// ---- submit ----

void ForgotPasswordViewController::btnSubmitForgotPasswordPressed()
{
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    // Trimming happens at submit, not while typing: a field of blanks activates the button but
    // ends in the alert below.
    const QString userName = userNameFromText(textfieldUsername->text());
    if (userName.isEmpty()) {
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                              CustomLocalizedString(QStringLiteral("ID_ENTER_USERNAME_EMAIL_MSG")),
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), {});
        return;
    }
    // The loader starts after both checks, so their early returns have nothing to undo.
    // resetAfterRequest() takes it down on either outcome.
    Utility::startDZLoaderInView(this);

    // Cancel may close and delete the screen while the requests run; the
    // verdict alert is shown all the same.
    QPointer<ForgotPasswordViewController> guard(this);
    // The task holds the name by value and the screen by guard, and does not capture this, which
    // could dangle once the screen is deleted.
    TavrixManager::singletonInstance()->operationsQueue().async([guard, userName] {
        TenantConfigurationServices::getTenantConfigurationDataForAppID(
            TenantConfigurationServices::applicationID(), [guard, userName](bool success, ServiceResponseCode code) {
                if (success) {
                    // This waits for the server's answer, so the reset queued after it keeps the
                    // loader up for the whole request.
                    ForgetPasswordServices::getPasswordForUsername(userName);
                    // The guard is tested inside the main-queue task, not before queueing: widgets
                    // belong to the main thread, and the screen may be deleted while the task
                    // waits its turn.
                    DispatchQueue::main().async([guard] {
                        if (guard)
                            guard->resetAfterRequest();
                    });
                    return;
                }
                // After a failed configuration request no reset request is sent. The message
                // stands outside the guard test, so it appears even when the screen has been
                // closed.
                Scheduler::shared().after(FailureDelayMs, [guard, code] {
                    if (guard)
                        guard->resetAfterRequest();
                    WebServices::singletonInstance()->displayMessageForErrorCode(code);
                });
            });
    });
}

void ForgotPasswordViewController::resetAfterRequest()
{
    Utility::stopDZLoaderInView(this);
    textfieldUsername->clear();
    // Needed when the field is already empty: clear() then changes nothing, no textChanged
    // follows, and the button would keep its state.
    SignInLook::setSubmitButtonActive(btnSubmitForgotPassword, false);
}

// ---- other actions ----

void ForgotPasswordViewController::btnTavrixPoweredByLinkPressed()
{
    SignInLook::openPoweredByLink();
}

void ForgotPasswordViewController::btnCancelForgotPasswordPressed()
{
    Utility::dismissViewController(this);
}

// ---- layout ----

void ForgotPasswordViewController::resizeEvent(QResizeEvent *event)
{
    // The base class handles the event first; the card is then centred again for the new size.
    ViewController::resizeEvent(event);
    layoutViews();
}

void ForgotPasswordViewController::layoutViews()
{
    // A window smaller than the card gives negative offsets, so the card stays centred and is
    // clipped on both sides: a card 40 pixels too wide starts at -20.
    viewForgotPassword->setGeometry((width() - CardWidth) / 2, (height() - m_cardHeight) / 2, CardWidth, m_cardHeight);
    // The row is measured from the card's lower edge, so it follows when the height changes. It is
    // laid out even while hidden, which does no harm to the visible parts.
    const int rowTop = m_cardHeight - PoweredByBottomMargin - PoweredByRowHeight;
    SignInLook::layoutPoweredByRow(separatorPoweredBy, btnPoweredByPlaceholder, btnTavrixPoweredBy,
                                   QRect(CardInset, rowTop, CardInnerWidth, PoweredByRowHeight));
}

void ForgotPasswordViewController::paintEvent(QPaintEvent *)
{
    SignInLook::paintBackground(this);
}

bool ForgotPasswordViewController::escapeKeyPressed()
{
    // Going through the button keeps one path for closing; click() does nothing while a button is
    // disabled.
    btnCancelForgotPassword->click();
    return true;
}
