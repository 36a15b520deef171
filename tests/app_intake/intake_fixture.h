/*
 * Sets up the profile that intake tests start from and makes the envelopes and sealed files they
 * feed in. The constructor waits until the identity is saved before it opens the archive with the
 * same keys. Peers whose names the intake asks for are collected in nameQueries. The query helpers
 * wait for the stores' futures, so a test compares plain values.
 */
#pragma once

// The real stores of one profile over a fresh folder, with Alice's identity stored
// and her archive opened, wired into the intake as the application wires them.
#include "app/crypto/envelope.h"
#include "app/crypto/qvf.h"
#include "app/services/archive_startup.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/incoming_intake.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "tests/app/archive_test_support.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/state_fixture.h"
#include "tests/support/store_graph.h"
#include "tests/support/text_literal.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <memory>

namespace qvtest {

struct IntakeFixture : qvtest::StoreGraph
{
    app::IdentityKeys alice = qvtest::alice();
    app::IdentityKeys bob = qvtest::bob();
    app::IdentityKeys carol = qvtest::carol();
    QStringList nameQueries;

    IntakeFixture()
    {
        qvtest::await(f.store->saveIdentity(alice, base::SecretBytes(QByteArrayView("alpha beta"))));
        archive->open(app::ProfileSlot::main, alice);
    }

    // Runs before the members and the base class are destroyed, so the archive's queued work ends
    // while the stores it uses still exist.
    ~IntakeFixture() { qvtest::settle(archive->queue()); }

    [[nodiscard]] app::IntakeServices services()
    {
        // The callback holds this, so the returned services must not be used after the fixture is
        // gone.
        return intakeServices([this](const QString& peer) { nameQueries << peer; });
    }

    [[nodiscard]] QString own() const { return alice.address(); }

    // An envelope from `from` to `to`, sent at a fixed time.
    [[nodiscard]] static QString envelope(const app::IdentityKeys& from, const QString& to, const QString& text,
                                          const std::optional<QString>& meta = std::nullopt)
    {
        app::EnvelopeOptions options;
        options.meta = meta;
        // The odd 123 milliseconds make a loss of precision visible: a time cut to whole seconds
        // would no longer compare equal.
        options.sentAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
        return app::encryptEnvelope(text, to, from, options);
    }

    // A sealed file of `bytes` from `from` to `to`, in the fixture's folder.
    [[nodiscard]] QString sealedFile(const app::IdentityKeys& from, const QStringList& to, const QByteArray& bytes,
                                     const QString& name = s("report.txt"))
    {
        const QString plain = f.dir.filePath(s("plain.bin"));
        QFile file(plain);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            qFatal("sealedFile: cannot write");
        }
        file.close();
        // The counter gives in-1.qvf, in-2.qvf and so on, so two sealed files can exist side by
        // side although both start from the same plain.bin.
        const QString out = f.dir.filePath(s("in-") + QString::number(++_sealed) + s(".qvf"));
        app::encryptQvf(plain, name, out, to, from);
        QFile::remove(plain);
        return out;
    }

    [[nodiscard]] QList<app::ChatSummary> summaries() { return qvtest::await(chats->chats(own())); }
    [[nodiscard]] QList<app::ChatMessage> messagesOf(const QString& peer)
    {
        return qvtest::await(chats->messages(peer));
    }
    [[nodiscard]] QStringList peerFiles(const QString& peer) const
    {
        return QDir(archive->peerDir(peer)).entryList({s("*.qvf")}, QDir::Files);
    }

private:
    int _sealed = 0;
};

} // namespace qvtest
