// The login window's look: fonts, colours, images and texts, applied once
// at the first appearance.
#include "signin/LoginViewController.h"

#include "app/Language.h"
#include "signin/SignInLook.h"
#include "ui/Fonts.h"
#include "ui/ViewCustom.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QFont face(const char *name, int size)
{
    return Fonts::font(QString::fromLatin1(name), size);
}

} // namespace

void LoginViewController::applyViewCustomizations()
{
    SignInLook::styleTextField(boxUsername, textfieldUsername, QStringLiteral("ID_PLACEHOLDER_USERNAME"));
    SignInLook::styleTextField(boxPassword, textfieldPassword, QStringLiteral("ID_PLACEHOLDER_PASSWORD"));
    SignInLook::styleTextField(boxCompanyName, textfieldCompanyName, QStringLiteral("ID_COMPANYNAME_PLACEHOLDER"));
    SignInLook::styleTextField(boxHarwickSSO, textfieldHarwickSSO, QStringLiteral("ID_HARWICKSSO_PLACEHOLDER"));

    const QColor green = SignInLook::submitGreen();
    const QColor white(Qt::white);
    // The reset link is a push button too; the transparent background lets it read as plain text
    // on the card.
    const QColor clear(Qt::transparent);
    SignInLook::styleButton(btnLogin, QStringLiteral("ID_BTN_LABEL_LOGIN"), green, white, face("SFUIText-Medium", 14));
    SignInLook::styleButton(btnForgotPassword, QStringLiteral("ID_BTN_LABEL_FORGOT_PASSWORD"), clear, white,
                            face("SFUIText-Light", 11));
    SignInLook::styleButton(btnSubmitCompanyName, QStringLiteral("ID_BUTTON_NEXT"), green, white, face("SFUIText-Medium", 14));
    SignInLook::styleButton(btnSubmitHarwickSSO, QStringLiteral("ID_BUTTON_NEXT"), green, white, face("SFUIText-Medium", 14));
    // The row is styled whether or not it will show; setTenantBasedFeatures() decides about its
    // visibility in a separate step.
    SignInLook::stylePoweredByRow(separatorPoweredBy, btnPoweredByPlaceholder, btnTavrixPoweredBy);

    labelCompanyName->setStyleSheet(QStringLiteral("QLabel { color: white; background: transparent; }"));
    // The text has to be in place before the field's accessible name is copied from it below; a
    // later change of the label would not reach the field.
    labelCompanyName->setText(CustomLocalizedString(QStringLiteral("ID_COMPANYNAME_LABEL")));
    labelCompanyName->setFont(face("SFUIText-Medium", 17));
    // The field is named by the label above it (a buddy in another box
    // does not name it).
    textfieldCompanyName->setAccessibleName(labelCompanyName->text());
    // The buddy takes the focus when the label's shortcut key is pressed, should its text carry an
    // "&" mnemonic.
    labelCompanyName->setBuddy(textfieldCompanyName);

    const QPixmap clever = Custom::imageNamed(QStringLiteral("sign-in-with-clever.png"));
    btnLoginviaClever->setIcon(QIcon(clever));
    // Icon sizes are in logical pixels, so the picture's own size is divided by its ratio: 400 x
    // 88 pixels at ratio 2 become 200 x 44. If the picture is missing, the invalid QSize makes the
    // button fall back to the style's default icon size.
    btnLoginviaClever->setIconSize(clever.isNull() ? QSize() : clever.size() / clever.devicePixelRatio());
    btnLoginviaClever->setAccessibleName(CustomLocalizedString(QStringLiteral("ID_A11Y_SIGN_IN_CLEVER"))); // what the picture says

    // The powered-by row's width follows its new texts.
    layoutViews();
}
