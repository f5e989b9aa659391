#pragma once
// Our own sentence embedder: a text's words, its neighbouring word pairs and
// the three-character pieces of its words are hashed into a fixed number of
// dimensions and the sum is scaled to length 1. It needs no model file,
// gives the same vector for the same text on every machine, thread and run,
// and still ranks texts sharing words, word stems and misspellings close
// together. It is no language model: synonyms do not meet.
//
// Only the first 600 characters of a text are read, so the cost per text is
// bounded. A text without a letter or a digit in that prefix has no vector.
#include "oru/Brain/EmbeddingProvider.h"

class HashedEmbeddingProvider final : public EmbeddingProvider
{
public:
    // Changing the features, weights, hash or dimension changes every vector:
    // such a change must come with a new identifier so stored vectors are
    // made again.
    static constexpr const char16_t *kIdentifier = u"oru-hashed-ngram-v1";
    static constexpr int kDimension = 256;
    static constexpr int kPrefixCharacters = 600;

    QString identifier() const override;
    std::optional<QList<double>> vector(const QString &text) const override;
};
