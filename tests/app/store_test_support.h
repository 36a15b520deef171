/*
 * Lets a test read back what the chat and vault stores asked of their archives. An override that
 * succeeds appends its arguments to a public list and returns an already finished future, so
 * awaiting it does not block. The chat recorder keeps one list in call order; the vault recorder
 * has a list per operation, so order across operations is lost there.
 */
#pragma once

// Shared by the store tests: an archive that records what the stores mirror into it.

#include "app/services/chat_store.h"

#include <QFile>
#include <QFuture>
#include <QStringList>

namespace qvtest {

class RecordingChatArchive final : public app::ChatArchive
{
public:
    QStringList calls; // "<operation> <peer> <digests joined by ,>"

    // Eight characters of each hash keep expected strings short; an empty list gives an empty
    // string, so its entry in calls ends in a space.
    static QString digests(const QList<app::ChatMessage>& messages)
    {
        QStringList out;
        for (const app::ChatMessage& m : messages) {
            out << m.armorSha().left(8);
        }
        return out.join(QLatin1Char(','));
    }

    QFuture<void> appendMessages(const QString& peer, const QList<app::ChatMessage>& messages, bool dedupe) override
    {
        calls << (dedupe ? QStringLiteral("append+dedupe ") : QStringLiteral("append ")) + peer + QLatin1Char(' ') +
                     digests(messages);
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> updateMessageFlags(const QString& peer, const QList<app::ChatMessage>& messages) override
    {
        calls << QStringLiteral("flags ") + peer + QLatin1Char(' ') + digests(messages);
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> removeMessages(const QString& peer, const QList<app::ChatMessage>& messages, bool tombstone) override
    {
        calls << (tombstone ? QStringLiteral("remove ") : QStringLiteral("remove-quiet ")) + peer + QLatin1Char(' ') +
                     digests(messages);
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> deletePeer(const QString& peer) override
    {
        calls << QStringLiteral("deletePeer ") + peer;
        return QtFuture::makeReadyFuture();
    }
};

} // namespace qvtest

#include "app/services/vault_store.h"

namespace qvtest {

class RecordingVaultArchive final : public app::VaultArchive
{
public:
    QList<app::Tombstone> tombstones;
    QStringList deletedBlobs;

    QFuture<void> addTombstones(const QList<app::Tombstone>& added) override
    {
        tombstones += added;
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> deleteVaultFile(const QString& recordId) override
    {
        deletedBlobs << recordId;
        return QtFuture::makeReadyFuture();
    }
    QStringList adopted; // "<record id> <file> moved|copied"
    // While set, adoptVaultFile fails with this text before it records anything or touches the
    // file.
    std::optional<QString> adoptFailure;
    QFuture<void> adoptVaultFile(const QString& recordId, const QString& sealedFile, bool move) override
    {
        if (adoptFailure) {
            return QtFuture::makeExceptionalFuture(std::make_exception_ptr(base::FileSystemError(*adoptFailure)));
        }
        adopted << recordId + QLatin1Char(' ') + sealedFile +
                       (move ? QStringLiteral(" moved") : QStringLiteral(" copied"));
        // A move uses up the source, so a test can check that the sealed file is gone; a copy
        // leaves it.
        if (move) {
            QFile::remove(sealedFile);
        }
        return QtFuture::makeReadyFuture();
    }
};

} // namespace qvtest
