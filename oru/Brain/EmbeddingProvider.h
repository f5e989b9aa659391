#pragma once
// What turns a text into a sentence vector. The index writer and the search
// reach embeddings only through this, and every stored vector is labelled
// with the provider's identifier, so vectors of another provider are noticed
// and made again.
#include <QList>
#include <QString>

#include <optional>

class EmbeddingProvider
{
public:
    virtual ~EmbeddingProvider() = default;
    // Names the provider and its model; stored beside every vector it made.
    virtual QString identifier() const = 0;
    // The text's vector, or nothing when the text cannot be embedded. Never
    // throws; safe to call from any thread.
    virtual std::optional<QList<double>> vector(const QString &text) const = 0;
};

// The provider every index run and every search of this process uses: made
// on first use (safely when several threads ask at once) and kept until the
// program ends. It holds no mutable state, so equal texts give equal vectors
// on every thread.
const EmbeddingProvider &sharedEmbeddingProvider();

// A provider that never has a vector. Everything that embeds must keep
// working without vectors (chunks are still stored and searched by their
// words), and this is how tests and a machine without an embedder say so.
class NullEmbeddingProvider final : public EmbeddingProvider
{
public:
    QString identifier() const override { return QStringLiteral("oru-no-vectors"); }
    std::optional<QList<double>> vector(const QString &) const override { return std::nullopt; }
};
