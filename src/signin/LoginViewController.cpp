// The login window's scene, its first-appearance set-up, the choice of panel,
// the tenant-based features and the layout.
#include "signin/LoginViewController.h"

#include "app/Language.h"
#include "app/SSOLoginData.h"
#include "app/TavrixManager.h"
#include "server/WebServices.h"
#include "signin/SignInLook.h"
#include "ui/Fonts.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

using namespace SignInLook;

// Inside the card and the Harwick panel: the panels under the logo; the
// single-sign-on buttons sit right below the form.
constexpr int kPanelHeight = 176;
// The Harwick card keeps this one height, as it has no rows that come and go with the tenant's
// settings.
constexpr int kHarwickPanelHeight = 240;
// Counted from the top of the card: the buttons start 8 below the bottom edge of the login box.
constexpr int kSingleSignOnTop = PanelTop + kPanelHeight + 8;

// The application id in force: the build's own, else the server
// configuration's.
QString applicationID()
{
    // Asked afresh on each call, because the panel is chosen again after the company step, when
    // the server configuration may hold a new id.
    const QString embedded = TavrixManager::singletonInstance()->strEmbeddedAppID();
    return isStringValid(embedded) ? embedded : WebServices::singletonInstance()->strAppID();
}

// Whether a user is stored: the Harwick token when the last single sign-on
// was Harwick's, else the user name of the settings. Only a missing entry
// counts as no user.
bool hasStoredUser()
{
    SSOLoginData *sso = SSOLoginData::sharedInstance();
    // Type 5 settles the question without a look at the settings. HarwickSSO::processData() can
    // leave this type without a token, when the answer had no code, and that counts as no user.
    if (sso->loginType() == 5)
        return sso->dicSSOData().contains(QStringLiteral("accessToken"));
    // The key is the text the localization returns for this id, so a different translation would
    // look up a different entry.
    return TavrixManager::singletonInstance()->dicAppSettings().contains(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")));
}

} // namespace

// All outlets exist once the constructor is done, which is why the layout and the handlers use
// them without null checks. Fonts, most texts and the choice of panel wait for viewWillAppear().
LoginViewController::LoginViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("LoginViewController"));
    makeScene();
}

LoginViewController::~LoginViewController() = default;

// ---- the scene: what the storyboard lays out ----

void LoginViewController::makeScene()
{
    viewUserForm = make<QFrame>(this, "viewUserForm");
    SignInLook::styleCard(viewUserForm);
    imageViewCompanyLogo = makeLogo(viewUserForm, "imageViewCompanyLogo");
    makeForm();
    makeCompanyStep();

    // The powered-by row: a thin line, then the caption and the link.
    separatorPoweredBy = make<QFrame>(viewUserForm, "separatorPoweredBy");
    btnPoweredByPlaceholder = make<QPushButton>(viewUserForm, "btnPoweredByPlaceholder");
    btnPoweredByPlaceholder->setFlat(true);
    // Nothing is connected to a click on the caption, so Tab passes over it and goes to the link.
    btnPoweredByPlaceholder->setFocusPolicy(Qt::NoFocus);
    btnTavrixPoweredBy = make<QPushButton>(viewUserForm, "btnTavrixPoweredBy");
    btnTavrixPoweredBy->setFlat(true);

    // The single-sign-on buttons start hidden; the tenant-based features
    // show those the path configuration switches on.
    btnLoginviaClever = make<QPushButton>(viewUserForm, "btnLoginviaClever");
    btnLoginviaClever->setFlat(true);
    btnLoginviaClever->setCursor(Qt::PointingHandCursor);
    btnLoginviaClever->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    btnLoginviaOstrel = make<QPushButton>(viewUserForm, "btnLoginviaOstrel");
    btnLoginviaOstrel->setCursor(Qt::PointingHandCursor);
    // This button gets its look here; applyViewCustomizations() leaves it alone.
    SignInLook::styleButton(btnLoginviaOstrel, QStringLiteral("ID_BTN_LABEL_LOGIN_OSTREL"), Qt::white,
                            SignInLook::fieldTextColour(), Fonts::font(QStringLiteral("SFUIText-Medium"), 12));
    btnLoginviaGoogleClassroom = make<QPushButton>(viewUserForm, "btnLoginviaGoogleClassroom");
    for (QPushButton *button : {btnLoginviaClever, btnLoginviaOstrel, btnLoginviaGoogleClassroom})
        button->hide();

    makeHarwickPanel();
    // The explicit hide() matters because the code asks isHidden() which panel is in force. That
    // flag belongs to the widget itself and is right even before the window shows, when
    // isVisible() would be false for both panels.
    viewHarwickSSOForm->hide();
    viewCompanyTenant->hide();

    connect(btnLogin, &QPushButton::clicked, this, [this] { btnLoginPressed(); });
    connect(btnForgotPassword, &QPushButton::clicked, this, [this] { btnForgotPasswordPressed(); });
    connect(btnSubmitCompanyName, &QPushButton::clicked, this, [this] { btnSubmitCompanyNamePressed(); });
    // Return calls the handler whatever state the Next button is in, so the handler itself checks
    // for an empty name and a running request.
    connect(textfieldCompanyName, &QLineEdit::returnPressed, this, [this] { btnSubmitCompanyNamePressed(); });
    connect(btnTavrixPoweredBy, &QPushButton::clicked, this, [this] { btnTavrixPoweredByLinkPressed(); });
    connect(btnLoginviaClever, &QPushButton::clicked, this, [this] { btnLoginCleverClicked(); });
    connect(btnLoginviaOstrel, &QPushButton::clicked, this, [this] { btnLoginOstrelClicked(); });
    connect(btnLoginviaGoogleClassroom, &QPushButton::clicked, this, [this] { btnLoginGoogleClassroomClicked(); });
    connect(btnSubmitHarwickSSO, &QPushButton::clicked, this, [this] { onLoginWithHarwickSSOButtonTap(); });
    // The user's edits only: a text the program fills in (the automatic
    // sign-in) leaves the buttons as they are.
    textfieldUsername->installEventFilter(this);
    for (QLineEdit *field : {textfieldUsername, textfieldPassword, textfieldCompanyName, textfieldHarwickSSO})
        connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
    // Return in either field presses the sign-in button, the form's default.
    connect(textfieldUsername, &QLineEdit::returnPressed, this, [this] { btnLoginPressed(); });
    connect(textfieldPassword, &QLineEdit::returnPressed, this, [this] { btnLoginPressed(); });

    // Comes last, since it places both cards, the single-sign-on buttons and the powered-by row
    // and needs them made.
    layoutViews();
}

void LoginViewController::makeForm()
{
    viewLoginBox = make<QFrame>(viewUserForm, "viewLoginBox");
    viewLoginBox->setGeometry(CardInset, PanelTop, CardInnerWidth, kPanelHeight);
    boxUsername = make<QFrame>(viewLoginBox, "boxUsername");
    boxUsername->setGeometry(0, 0, CardInnerWidth, FieldHeight);
    textfieldUsername = makeField(boxUsername, "textfieldUsername");
    boxPassword = make<QFrame>(viewLoginBox, "boxPassword");
    boxPassword->setGeometry(0, 52, CardInnerWidth, FieldHeight);
    textfieldPassword = makeField(boxPassword, "textfieldPassword");
    textfieldPassword->setEchoMode(QLineEdit::Password);
    btnLogin = make<QPushButton>(viewLoginBox, "btnLogin");
    btnLogin->setGeometry(0, 108, CardInnerWidth, FieldHeight);
    btnForgotPassword = make<QPushButton>(viewLoginBox, "btnForgotPassword");
    btnForgotPassword->setFlat(true);
    // The last row ends at 156 + 20 = 176, exactly kPanelHeight; a taller or added row needs that
    // constant raised, or the box clips it.
    btnForgotPassword->setGeometry(0, 156, CardInnerWidth, 20);
}

void LoginViewController::makeCompanyStep()
{
    viewCompanyTenant = make<QFrame>(viewUserForm, "viewCompanyTenant");
    // The same place as the login box: showContainers() is called with one of the two at most, so
    // they don't overlap on screen.
    viewCompanyTenant->setGeometry(CardInset, PanelTop, CardInnerWidth, kPanelHeight);
    labelCompanyName = make<QLabel>(viewCompanyTenant, "labelCompanyName");
    labelCompanyName->setGeometry(0, 0, CardInnerWidth, 24);
    boxCompanyName = make<QFrame>(viewCompanyTenant, "boxCompanyName");
    boxCompanyName->setGeometry(0, 36, CardInnerWidth, FieldHeight);
    textfieldCompanyName = makeField(boxCompanyName, "textfieldCompanyName");
    btnSubmitCompanyName = make<QPushButton>(viewCompanyTenant, "btnSubmitCompanyName");
    btnSubmitCompanyName->setGeometry(0, 92, CardInnerWidth, FieldHeight);
}

void LoginViewController::makeHarwickPanel()
{
    // A child of the window and not of the user card, so it can show while that card is hidden.
    viewHarwickSSOForm = make<QFrame>(this, "viewHarwickSSOForm");
    SignInLook::styleCard(viewHarwickSSOForm);
    imageViewSSOCompanyLogo = makeLogo(viewHarwickSSOForm, "imageViewSSOCompanyLogo");
    viewHarwickSSO = make<QFrame>(viewHarwickSSOForm, "viewHarwickSSO");
    viewHarwickSSO->setGeometry(CardInset, PanelTop, CardInnerWidth, 96);
    boxHarwickSSO = make<QFrame>(viewHarwickSSO, "boxHarwickSSO");
    boxHarwickSSO->setGeometry(0, 0, CardInnerWidth, FieldHeight);
    textfieldHarwickSSO = makeField(boxHarwickSSO, "textfieldHarwickSSO");
    btnSubmitHarwickSSO = make<QPushButton>(viewHarwickSSO, "btnSubmitHarwickSSO");
    btnSubmitHarwickSSO->setGeometry(0, 56, CardInnerWidth, FieldHeight);
}

// ---- life cycle ----

void LoginViewController::viewDidLoad()
{
    Utility::presentViewController(this);
    // The form starts empty. The button becomes active through controlTextDidChange(), once an
    // edit leaves both fields filled.
    SignInLook::setSubmitButtonActive(btnLogin, false);
}

void LoginViewController::viewWillAppear()
{
    // Later appearances keep the panel and its texts as they are. The company step calls
    // setupScreenBeforeViewAppearance() directly when the panel has to change.
    if (m_isViewDidLoadInvoked)
        return;
    m_isViewDidLoadInvoked = true;
    // Cleared before the set-up below reads it: a set flag would pass over the Harwick panel and
    // show the name-and-password form.
    m_harwickSSOInvalidUser = false;
    SignInLook::setSubmitButtonActive(btnSubmitHarwickSSO, !textfieldHarwickSSO->text().isEmpty());
    applyViewCustomizations();
    setupScreenBeforeViewAppearance();
}

void LoginViewController::viewDidAppear()
{
}

// ---- panels ----

void LoginViewController::setupScreenBeforeViewAppearance()
{
    const bool storedUser = hasStoredUser();
    TavrixManager *store = TavrixManager::singletonInstance();

    // Without an application id no tenant is known whose switches could be asked, so the company
    // step goes ahead of the other panels.
    if (!isStringValid(applicationID())) {
        showContainers(true, false, true, false);
        // Must follow showContainers(): the button it dims or activates is picked by the panel
        // that is not hidden.
        performEnableDisableOperationforCurrentEditingTextfield(textfieldCompanyName);
        textfieldCompanyName->setFocus();
        setTenantBasedFeatures();
        return;
    }

    const bool harwick = TavrixManager::isSwitchOn(store->strLoginWithHarwickSSOVisibility());
    // With the Harwick switch on, a user who is stored while the app is updating gets the
    // name-and-password form; with no stored user, or outside an update, the Harwick panel shows.
    // The flag is set when Harwick refused the user name, and it rules the panel out in either
    // case.
    if (harwick && !m_harwickSSOInvalidUser && (!store->isAppUpdatingProcess() || !storedUser)) {
        // The tenant-based features are left out on this path, because the rows they switch sit in
        // the user card, which is hidden here.
        showContainers(false, false, false, true);
        textfieldHarwickSSO->setFocus();
        return;
    }

    showContainers(true, true, false, false);
    textfieldUsername->setFocus();
    setTenantBasedFeatures();
}

// The four containers that make a panel.
void LoginViewController::showContainers(bool userForm, bool loginBox, bool companyTenant, bool harwickSSOForm)
{
    // The login box and the company panel lie inside the user card, so they vanish with it. Their
    // own flags still count, as the submit buttons and the focus are chosen by isHidden() of the
    // single containers.
    viewUserForm->setVisible(userForm);
    viewLoginBox->setVisible(loginBox);
    viewCompanyTenant->setVisible(companyTenant);
    viewHarwickSSOForm->setVisible(harwickSSOForm);
}

void LoginViewController::setTenantBasedFeatures()
{
    TavrixManager *store = TavrixManager::singletonInstance();
    // Built up from the full height on each call and not from m_cardHeight, so repeated calls
    // don't add or subtract a row twice.
    int height = CardHeight;
    if (viewHarwickSSOForm->isHidden()) {
        const bool poweredBy = TavrixManager::boolValue(store->strPoweredByLinkVisibility());
        if (!poweredBy)
            height -= PoweredByRowHeight;
        // The casts give the list one element type; a QFrame and a QPushButton pointer would not
        // deduce to a common one.
        for (QWidget *part : {static_cast<QWidget *>(btnPoweredByPlaceholder), static_cast<QWidget *>(btnTavrixPoweredBy),
                              static_cast<QWidget *>(separatorPoweredBy)})
            part->setHidden(!poweredBy);
    }
    if (!viewLoginBox->isHidden()) {
        const bool clever = TavrixManager::isSwitchOn(store->strLoginWithCleverVisibility());
        const bool society = TavrixManager::isSwitchOn(store->strLoginWithOstrelVisibility());
        // One row is added for one provider or for two, since two buttons share the row side by
        // side. With one provider and no powered-by link the height is CardHeight -
        // PoweredByRowHeight + SingleSignOnRowHeight.
        if (clever || society)
            height += SingleSignOnRowHeight;
        btnLoginviaClever->setHidden(!clever);
        btnLoginviaOstrel->setHidden(!society);
    }
    m_cardHeight = height;
    // The new height and the buttons' visibility affect the user card alone, so the Harwick card
    // needs no new layout.
    layoutCard();
}

// ---- layout ----

void LoginViewController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    layoutViews();
}

void LoginViewController::layoutViews()
{
    // Both cards are placed, hidden or not, so a switch to the Harwick panel needs no layout of
    // its own.
    layoutCard();
    viewHarwickSSOForm->setGeometry((width() - CardWidth) / 2, (height() - kHarwickPanelHeight) / 2, CardWidth,
                                    kHarwickPanelHeight);
}

// The card, centred in the window at its height, and the rows that follow
// its height: the single-sign-on buttons and the powered-by row.
void LoginViewController::layoutCard()
{
    // In a window smaller than the card the offsets turn negative and the card overhangs evenly: a
    // height of 280 with a card of 300 gives a top of -10.
    viewUserForm->setGeometry((width() - CardWidth) / 2, (height() - m_cardHeight) / 2, CardWidth, m_cardHeight);

    QList<QPushButton *> singleSignOn;
    for (QPushButton *button : {btnLoginviaClever, btnLoginviaOstrel}) {
        if (!button->isHidden())
            singleSignOn << button;
    }
    const int gap = 10;
    // With an inner width of 300, two buttons get (300 - 10) / 2 = 145 each, and a single one gets
    // half the width, 150.
    const int buttonWidth = singleSignOn.size() > 1 ? (CardInnerWidth - gap) / 2 : CardInnerWidth / 2;
    // Centres the group: at an inner width of 300, two buttons fill it and start at the inset,
    // while a single one starts 75 further in. The qMax() keeps the number of gaps at 0 when no
    // button shows.
    int x = CardInset + (CardInnerWidth - int(singleSignOn.size()) * buttonWidth - int(qMax<qsizetype>(0, singleSignOn.size() - 1)) * gap) / 2;
    for (QPushButton *button : singleSignOn) {
        button->setGeometry(x, kSingleSignOnTop, buttonWidth, FieldHeight);
        x += buttonWidth + gap;
    }
    btnLoginviaGoogleClassroom->setGeometry(CardInset, kSingleSignOnTop, CardInnerWidth, FieldHeight);

    // Measured from the bottom edge, so the row moves down when the single-sign-on row makes the
    // card taller. It is placed even while its parts are hidden.
    const int rowTop = m_cardHeight - PoweredByBottomMargin - PoweredByRowHeight;
    layoutPoweredByRow(separatorPoweredBy, btnPoweredByPlaceholder, btnTavrixPoweredBy,
                                   QRect(CardInset, rowTop, CardInnerWidth, PoweredByRowHeight));
}

void LoginViewController::paintEvent(QPaintEvent *)
{
    // Drawn on the window itself; Qt paints the cards, its child widgets, over it afterwards.
    SignInLook::paintBackground(this);
}
