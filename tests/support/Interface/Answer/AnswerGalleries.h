#pragma once
// The gallery pages of the answer and transcript views (QML module
// "Oru.Testing.Answer"), for the render tests and the gallery programs.
#include <QUrl>

// Every transcript view on one page, chosen by its "page" property.
QUrl transcriptGalleryUrl();
// The answer views on one page, chosen by its "page" property.
QUrl answerGalleryUrl();
