#pragma once

#include <QByteArray>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

// An answer's body as it arrives. It never grows by copying the whole, which
// would hold nearly twice the size cap at once: with its length announced it
// is read straight into a buffer of that length, else gathered in pieces of
// a megabyte joined at the end.
class AnswerBody
{
public:
    // The length the answer announced, checked against the size cap already.
    void expect(qint64 length) { m_first.reserve(length); }

    // Room at the end for up to `length` bytes; added() says how many came.
    char *room(qsizetype length)
    {
        QByteArray *piece = &last();
        if (piece->size() + length > piece->capacity() && piece->size() >= kPieceBytes) {
            piece = &m_more.emplace_back();
            piece->reserve(std::max(kPieceBytes, length));
        }
        m_roomAt = piece->size();
        piece->resize(m_roomAt + length);
        return piece->data() + m_roomAt;
    }

    void added(qsizetype length)
    {
        last().resize(m_roomAt + length);
        m_size += length;
    }

    void append(const char *data, qsizetype length)
    {
        std::copy_n(data, length, room(length));
        added(length);
    }

    qint64 size() const { return m_size; }

    // The whole body; what was taken is let go.
    QByteArray take()
    {
        QByteArray all = std::exchange(m_first, QByteArray());
        if (!m_more.empty()) {
            all.reserve(m_size);
            for (QByteArray &piece : m_more)
                all += std::exchange(piece, QByteArray());
        }
        clear();
        return all;
    }

    void clear()
    {
        m_first = QByteArray();
        m_more.clear();
        m_size = 0;
    }

private:
    static constexpr qsizetype kPieceBytes = 1 << 20;

    QByteArray &last() { return m_more.empty() ? m_first : m_more.back(); }

    // The first piece, and the others of an answer past a piece's size
    // (a small answer allocates nothing beside its bytes).
    QByteArray m_first;
    std::vector<QByteArray> m_more;
    qsizetype m_roomAt = 0;
    qint64 m_size = 0;
};
