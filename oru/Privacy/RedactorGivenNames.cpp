/*
 * Turns one block of text holding given names into two sets of case-folded words, which the name
 * finder consults for each capitalised word. The block is split at whitespace, and a leading "~"
 * decides which set a word goes to. A last pass takes words found in both sets out of the plain
 * one, so the sets never share a word. The work is done on the first call, and later calls get the
 * same object back.
 */
#include "RedactorGivenNames.h"

#include <QRegularExpression>
#include <QStringList>

namespace Redactor {

namespace {

// Common given names, written for this program. A leading "~" marks a name
// that is also an everyday word, taken as a name only before a surname.
const char16_t *const kGivenNames = uR"(
Aaron Abigail Adam Adrian Aiden Alan Albert Alexander Alexandra Alexis Alice Alicia Alison Allison Amanda Amber Amelia
Amy Andrea Andrew Angela Anna Anne Anthony Antonio Ashley Austin Barbara Benjamin Beth Betty Bradley Brandon Brenda
Brian Brittany Bruce Caleb Cameron Carl Carlos Carol Caroline Catherine Charles Charlotte Chloe Christian Christina
Christine Christopher Cynthia Daniel Danielle David Deborah Debra Denise Dennis Diana Diane Donald Donna Dorothy Douglas
Dylan Edward Elijah Elizabeth Ella Emily Emma Eric Ethan Evelyn Gabriel Gary George Gloria Gregory Hannah Harold Harry
Heather Helen Henry Isabella Jacob Jacqueline James Janet Janice Jason Jeffrey Jennifer Jeremy Jessica Joan Joanna
Jonathan Joseph Joshua Joyce Judith Julia Julie Justin Karen Katherine Kathleen Kayla Keith Kelly Kenneth Kevin Kimberly
Kyle Larry Laura Lauren Linda Logan Louis Madison Margaret Maria Marie Marilyn Martha Mary Matthew Megan Melissa Michael
Michelle Nancy Natalie Nathan Nicholas Nicole Noah Olivia Oliver Pamela Patricia Patrick Paul Peter Philip Rachel
Raymond Rebecca Richard Robert Ronald Ruth Ryan Samantha Samuel Sandra Sara Sarah Scott Sean Sharon Shirley Sophia
Stephanie Stephen Steven Susan Teresa Thomas Timothy Tyler Victoria Vincent Walter William Zachary Ada Alan Grace
Jane John Lucy Sophie Jack Oscar Leo Isla Freya Ava Mia Ruby Archie Alfie Theo Harper Zoe Zoë Emily
Tom Tim Ben Sam Dan Joe Nick Mike Jim Jon Kate Liz Meg Ann Eva Ella Jen Jess Steve Tony Andy Chris Matt Greg Josh
Alex Ollie Becky Katie Abby Jenny Molly Emma Charlie Danny Eddie Fred Gabe Harvey Ian Ivan Jake Kim Lisa Luke Mary
Andreas Anke Bernd Birgit Dieter Dirk Elke Florian Franziska Frank Gerhard Gisela Günter Hans Heike Heinz Helga Jan
Jens Jörg Jürgen Karin Karl Katrin Klaus Lena Lukas Manfred Maximilian Monika Nina Petra Ralf Sabine Sebastian Stefan
Susanne Thorsten Tobias Ursula Uwe Wolfgang Yvonne
Amélie Antoine Aurélie Camille Céline Chantal Clément Delphine Élodie Émile François Françoise Frédéric Guillaume
Hélène Inès Isabelle Jacques Jean Jérôme Julien Laurent Léa Louise Mathieu Mathilde Maxime Nathalie Nicolas Olivier
Philippe Pierre Sandrine Sébastien Sylvie Théo Valérie Yves
Alejandro Ana Andrés Beatriz Carmen Diego Dolores Elena Fernando Francisco Gonzalo Ignacio Javier Jesús Jorge José Juan
Lucía Luis Manuel Marta Miguel Pablo Pilar Rafael Ramón Raúl Sergio Sofía Valentina Ximena
Alessandro Alessia Andrea Chiara Elisa Federica Francesca Giorgia Giovanni Giulia Giuseppe Lorenzo Luca Marco Matteo
Paola Riccardo Roberto Salvatore Simona Stefano
Ana Beatriz Bruno Fernanda Gabriela Gonçalo João Leonor Mariana Rodrigo Thiago
Bram Daan Femke Jeroen Joost Lotte Maarten Pieter Sanne Willem
Anders Astrid Bjørn Erik Ingrid Johan Karin Lars Magnus Nils Sigrid Søren Svenja
Agnieszka Anna Grzegorz Katarzyna Krzysztof Łukasz Małgorzata Marek Marcin Michał Piotr Tomasz Wojciech
Aleksandr Aleksei Anastasia Dmitri Ekaterina Irina Natalia Olga Sergei Svetlana Tatiana Vladimir Yulia
Александр Алексей Анастасия Андрей Анна Дмитрий Екатерина Елена Иван Ирина Мария Михаил Наталья Николай Ольга Сергей
Светлана Татьяна Юлия
Γιάννης Γιώργος Δημήτρης Ελένη Κωνσταντίνος Μαρία Νίκος Σοφία
Ahmet Ayşe Elif Emre Fatma Mehmet Mustafa Zeynep
Ahmed Aisha Fatima Hassan Hussein Ibrahim Khalid Layla Mohammed Muhammad Omar Youssef Yusuf Zainab
Aarav Aditya Ananya Arjun Deepak Divya Kavya Lakshmi Priya Rahul Rajesh Ravi Sanjay Sunita Vikram
Chen Hiroshi Kenji Mei Sakura Takashi Wei Yuki
~Will ~May ~June ~April ~August ~Mark ~Grace ~Hope ~Rose ~Bill ~Art ~Joy ~Faith ~Chase ~Summer ~Pat ~Sue ~Ray ~Bob
~Dawn ~Amber ~Autumn ~Jack ~Frank ~Rich ~Drew ~Gene ~Guy ~Jay ~Max ~Rob ~Robin ~Sky ~Hunter ~Page ~Iris ~Lily ~Daisy
~Holly ~Ivy ~Violet ~Pearl ~Ruby ~Bella ~Felix ~Victor ~Carmen ~Jan ~Ella ~Dolores ~Pilar ~Jesús ~Dan ~Christian
~Victoria ~Austin ~Madison ~Logan ~Carol ~Angel ~Ángel ~Rosa ~Paz ~Luz ~Amparo ~Mercedes
)";

} // namespace

// The reference points at a function-local static, so a caller may keep it without copying, as
// NameFinder does in a member. C++ runs the initialiser once even when several threads make the
// first call together.
const GivenNames &bundledGivenNames()
{
    static const GivenNames names = [] {
        GivenNames built;
        // Spaces and line breaks both separate entries, so a name containing a space would become
        // two names. The block begins and ends with a line break, and SkipEmptyParts drops the
        // empty pieces this leaves at both ends. An entry also has to be something wordsOf can cut
        // out of a text as one word of at least two characters, or it will never be matched.
        const QStringList words =
            QString::fromUtf16(kGivenNames).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Repeated entries such as "Anna" or "Mary" do no harm, since a set keeps one copy.
        // Folding evens out letter case but not accents, which is why "Zoe" and "Zoë" are both
        // listed.
        for (const QString &word : words) {
            // The mark is cut off before folding, so "~Will" is stored as "will". The lookup in
            // NameFinder folds its words the same way; if only one side changed, names would stop
            // matching.
            if (word.startsWith(u'~'))
                built.ambiguous.insert(word.sliced(1).toCaseFolded());
            else
                built.plain.insert(word.toCaseFolded());
        }
        // A name written both ways counts as everyday word first.
        for (const QString &word : std::as_const(built.ambiguous))
            built.plain.remove(word);
        // The sets have to be disjoint here because startsName accepts a plain name without asking
        // for a surname. "Grace" is listed with and without the mark; left in both sets, it would
        // count as a name even when standing alone.
        return built;
    }();
    return names;
}

} // namespace Redactor
