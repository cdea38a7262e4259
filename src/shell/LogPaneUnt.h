// A read-only log pane that keeps every line and stays fast with hundreds of thousands of them (a list
// view over a line model, uniform rows). GUI thread.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>

namespace nuv {

class TLineModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& aParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;
    void Append(const QString& aLine);
    const QStringList& Lines() const { return FLines; }

  private:
    QStringList FLines;
};

class TLogPane : public QListView {
    Q_OBJECT
  public:
    explicit TLogPane(QWidget* aParent = nullptr);
    // Appends a line; the view follows the end while it is scrolled to the end.
    void AppendLine(const QString& aLine);
    const QStringList& Lines() const { return FModel.Lines(); }

  private:
    TLineModel FModel;
};

}  // namespace nuv
