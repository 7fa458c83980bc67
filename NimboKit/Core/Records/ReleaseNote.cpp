#include "ReleaseNote.h"

namespace {
const JSONTree::Array* notesArray(const JSONTree& tree)
{
    if (const JSONTree* notes = tree.find("release_notes"); notes && notes->array())
        return notes->array();
    if (const JSONTree* response = tree.find("response"); response && response->object())
        if (const JSONTree* notes = response->find("release_notes"); notes && notes->array())
            return notes->array();
    return nullptr;
}

// Lenient on purpose: a note with an odd member is still worth showing.
std::optional<QString> text(const JSONTree& note, std::string_view key)
{
    const JSONTree* member = note.find(key);
    return member ? member->qstring() : std::nullopt;
}
} // namespace

QString ReleaseNote::id() const
{
    return QString(customer_version.value_or(QString()) + u'\u00B7' + title);
}

std::vector<ReleaseNote> ReleaseNote::decode(const JSONTree& tree)
{
    std::vector<ReleaseNote> notes;
    const JSONTree::Array* elements = notesArray(tree);
    if (!elements)
        return notes;
    for (const JSONTree& element : *elements) {
        auto title = text(element, "title");
        if (!element.object() || !title)
            continue;
        notes.push_back(ReleaseNote {
            *title, text(element, "subtitle"), text(element, "description"), text(element, "customer_version") });
    }
    return notes;
}

NIMBO_JSON_INSTANTIATE(ReleaseNote);
