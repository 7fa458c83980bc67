#pragma once

#include <QString>
#include <QWidget>

#include <vector>

// The software versions the car has run, oldest first, as dots on a line, each with the
// day it was first seen; the newest dot is in the accent colour.
class SoftwareTimeline : public QWidget {
    Q_OBJECT

public:
    struct Entry {
        QString version;
        QString firstSeen; // the day as shown
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    explicit SoftwareTimeline(QWidget* parent = nullptr);

    void setEntries(std::vector<Entry> entries);
    const std::vector<Entry>& entries() const { return m_entries; }

    // Where entry i's dot is drawn.
    QRectF dotRect(int i) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int rowHeight = 28;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Entry> m_entries;
};
