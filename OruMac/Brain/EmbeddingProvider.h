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
