#pragma once

#include <QByteArray>

#include <algorithm>
#include <deque>
#include <iterator>
#include <utility>

// An answer's body as it arrives. It never grows by copying the whole, which
// would hold nearly twice the size cap at once: with its length announced it
// is read straight into a buffer of that length, else gathered in pieces of
// a megabyte joined at the end.
class AnswerBody
{
public:
    // The length the answer announced, checked against the size cap already.
    void expect(qint64 length) { m_pieces.front().reserve(length); }

    // Room at the end for up to `length` bytes; added() says how many came.
    char *room(qsizetype length)
    {
        QByteArray *piece = &m_pieces.back();
        if (piece->size() + length > piece->capacity() && piece->size() >= kPieceBytes) {
            piece = &m_pieces.emplace_back();
            piece->reserve(std::max(kPieceBytes, length));
        }
        m_roomAt = piece->size();
        piece->resize(m_roomAt + length);
        return piece->data() + m_roomAt;
    }

    void added(qsizetype length)
    {
        m_pieces.back().resize(m_roomAt + length);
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
        QByteArray all = std::exchange(m_pieces.front(), QByteArray());
        if (m_pieces.size() > 1) {
            all.reserve(m_size);
            for (auto it = std::next(m_pieces.begin()); it != m_pieces.end(); ++it)
                all += std::exchange(*it, QByteArray());
        }
        clear();
        return all;
    }

    void clear()
    {
        m_pieces.assign(1, QByteArray());
        m_size = 0;
    }

private:
    static constexpr qsizetype kPieceBytes = 1 << 20;

    std::deque<QByteArray> m_pieces{QByteArray()};
    qsizetype m_roomAt = 0;
    qint64 m_size = 0;
};
