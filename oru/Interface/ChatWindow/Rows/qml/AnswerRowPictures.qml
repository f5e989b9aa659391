import QtQuick
import Oru.Interface.Answer
import Oru.Interface.ChatWindow.Pictures
import Oru.Interface.ChatWindow.Rows

// An answer's pictures, read only once it has one; a tile opens the viewer.
AnswerPictures {
    id: root
    required property MessageRowModel row
    availableWidth: root.width
    message: root.row.answerMessage as Message
}
