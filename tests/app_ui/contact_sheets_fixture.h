/*
 * Gives contact sheet tests their services, a record of what was handed off and helpers for typing
 * and reading. services() joins the stores with callbacks that write to the lists here; a test
 * passes the result to the function it checks, acts through the helpers, then compares lists and
 * stores. The callbacks point back to the fixture, so it has to stay in place and outlive the
 * sheets that hold them.
 */
#pragma once

// The contact sheets over the real stores of one profile (Alice), in a shown
// window; the vault, site-login and passkey hand-offs are recorded instead.
#include "app/services/chat_store.h"
#include "app/services/qv_login_link.h"
#include "app/services/secure_store.h"
#include "app/ui/chat/contacts.h"
#include "tests/app_ui/chat_import_fixture.h"

#include "mosswick/src/app_form.h"
#include "mosswick/src/buttons.h"

#include <QLineEdit>

namespace qvtest {

struct ContactSheetsFixture
{
    ChatImportFixture t;
    QStringList vaultTexts;
    QStringList logins;
    QStringList passkeyCodes;
    QStringList opened;
    QList<app::Contact> added;
    // Both this and fidoKnown are read when a callback runs, not when services() is called, so a
    // test may set them later. No value here means the scan brings no text.
    std::optional<QString> scanned;
    bool fidoKnown = true;

    [[nodiscard]] QWidget* context() const { return t.context(); }
    [[nodiscard]] app::SecureStore& store() const { return *t.x.f.store; }
    [[nodiscard]] app::ChatStore& chats() const { return *t.x.chats; }
    [[nodiscard]] const app::IdentityKeys& keys() const { return t.x.alice; }
    [[nodiscard]] std::shared_ptr<const app::AppLocalizations> texts() const { return t.texts(); }

    [[nodiscard]] app::ContactServices services()
    {
        app::ChatStore* chatStore = t.x.chats.get();
        app::ContactServices s{*t.x.f.store, *chatStore, t.x.f.flags,
                               [chatStore](const QString& peer) { return chatStore->deleteChat(peer); }};
        // Not recorded like the others: envelopes take the real import path, so its sheets appear
        // and can be pressed.
        s.importEnvelope = [this](QWidget* c, const QString& text, const app::IdentityKeys& k) {
            return app::importEnvelope(c, t.services(), text, k);
        };
        s.addVaultFromTransfer = [this](QWidget*, const QString& text) {
            vaultTexts << text;
            // The future is finished on return, so the code under test goes on without waiting for
            // a screen.
            return QtFuture::makeReadyFuture();
        };
        s.handleQvLoginRequest = [this](QWidget*, const app::QvLoginRequest& request, const app::IdentityKeys&) {
            logins << request.sid;
            return QtFuture::makeReadyFuture();
        };
        s.isFidoHybridQr = [this](const QString& text) { return fidoKnown && text.startsWith(QStringLiteral("FIDO:/")); };
        s.handOffPasskeyQr = [this](QWidget*, const QString& text) {
            passkeyCodes << text;
            return QtFuture::makeReadyFuture();
        };
        s.scanQr = [this](QWidget*, const QString&) { return QtFuture::makeReadyFuture(scanned); };
        return s;
    }

    [[nodiscard]] app::ContactAdded onAdded()
    {
        return [this](const app::Contact& c) { added << c; };
    }
    [[nodiscard]] app::OpenPeer onOpen()
    {
        return [this](const QString& peer) { opened << peer; };
    }

    // The text field of the rename sheet on top, once it shows.
    [[nodiscard]] QLineEdit* nameField() const
    {
        QLineEdit* edit = nullptr;
        (void)qvtest::waitUntil([&]() {
            // The top route is looked up again on each poll, because the rename sheet may open
            // only after the call. Null comes back when the top route has no text field at the
            // last poll.
            mosswick::Route* top = t.window.top();
            edit = top ? top->findChild<QLineEdit*>() : nullptr;
            return edit != nullptr && edit->isVisible();
        });
        return edit;
    }
    // Types the name into the rename sheet and submits it.
    [[nodiscard]] bool enterName(const QString& name) const
    {
        QLineEdit* edit = nameField();
        if (!edit) {
            return false;
        }
        edit->setText(name);
        // Climbs from the field to the form around it, since the submit button belongs to the
        // form. If there is no such parent the loop ends on null and the answer is false.
        QWidget* w = edit;
        while (w && !qobject_cast<mosswick::AppForm*>(w)) {
            w = w->parentWidget();
        }
        auto* form = qobject_cast<mosswick::AppForm*>(w);
        if (!form) {
            return false;
        }
        form->submitButton()->click();
        return true;
    }

    // Whether a shown text view of the window reads exactly `text`.
    [[nodiscard]] bool shows(const QString& text) const
    {
        // Waits for the text to appear. To check that a text is absent, call showsText directly
        // once the work has settled, as this would first wait in vain.
        return qvtest::waitUntil([&]() { return qvtest::showsText(context(), text); });
    }
};

} // namespace qvtest
