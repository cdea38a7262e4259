/*
 * Backs each log pane with a flat list model that only grows. Append brackets each insert with
 * beginInsertRows and endInsertRows, so the view adds a single row. AppendLine reads the scroll
 * position before appending, so the view keeps following the end only when it was already there.
 */
#include "shell/LogPaneUnt.h"

#include <QScrollBar>

namespace nuv {

int TLineModel::rowCount(const QModelIndex& aParent) const {
    return aParent.isValid() ? 0 : static_cast<int>(FLines.size());
}

QVariant TLineModel::data(const QModelIndex& aIndex, int aRole) const {
    if (!aIndex.isValid() || aIndex.row() >= FLines.size()) return {};
    if (aRole == Qt::DisplayRole || aRole == Qt::ToolTipRole) return FLines.at(aIndex.row());
    return {};
}

void TLineModel::Append(const QString& aLine) {
    const int row = static_cast<int>(FLines.size());
    beginInsertRows(QModelIndex(), row, row);
    FLines.append(aLine);
    endInsertRows();
}

TLogPane::TLogPane(QWidget* aParent) : QListView(aParent) {
    // Uniform item sizes and batched layout, 1000 rows at a time, spare the view from measuring
    // every line.
    setModel(&FModel);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLayoutMode(QListView::Batched);
    setBatchSize(1000);
}

void TLogPane::AppendLine(const QString& aLine) {
    QScrollBar* bar = verticalScrollBar();
    // This is read before the append; afterwards the maximum grows and the bar would no longer
    // read as being at the end.
    const bool atEnd = bar->value() >= bar->maximum();
    FModel.Append(aLine);
    if (atEnd) scrollToBottom();
}

}  // namespace nuv
