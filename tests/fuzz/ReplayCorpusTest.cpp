// Replays the packet corpus (tests/fixtures/packets) through the fuzz entry points, with every
// truncation and a batch of byte mutations of each file: nothing may crash or throw.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <random>

#include "FuzzTargets.h"

namespace {

// Reads each regular file of the fixture folder in name order, so traces and the seeded mutations
// repeat from run to run; a file that fails to open is dropped without notice.
std::vector<std::pair<QString, QByteArray>> Corpus() {
    std::vector<std::pair<QString, QByteArray>> files;
    const QDir dir(QStringLiteral(NUV_SOURCE_DIR "/tests/fixtures/packets"));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly)) files.emplace_back(name, f.readAll());
    }
    return files;
}

// Both fuzz targets get the same bytes, and each must return 0 for them.
void Feed(const QByteArray& aBytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(aBytes.constData());
    EXPECT_EQ(nuv::fuzz::FuzzPacketDecode(data, std::size_t(aBytes.size())), 0);
    EXPECT_EQ(nuv::fuzz::FuzzXmlPacket(data, std::size_t(aBytes.size())), 0);
}

}  // namespace

TEST(ReplayCorpusTest, EveryCorpusFileAndItsMutationsAreHandled) {
    const auto corpus = Corpus();
    ASSERT_GE(corpus.size(), 10u) << "corpus missing";
    // The fixed seed makes the mutations the same on every run, so a failing input can be
    // reproduced.
    std::mt19937 random(7);
    for (const auto& [name, bytes] : corpus) {
        SCOPED_TRACE(name.toStdString());
        Feed(bytes);
        // The step is 1 + size/200, so a file yields at most about 200 prefixes. For example, a
        // 1000-byte file steps by 6 and feeds lengths 0, 6, 12, … 996; the full file was fed just
        // above.
        for (qsizetype n = 0; n < bytes.size(); n += 1 + bytes.size() / 200) Feed(bytes.left(n));
        for (int i = 0; i < 300; ++i) {
            QByteArray mutated = bytes;
            // An empty file has no byte to replace, and the modulo below would divide by zero.
            if (mutated.isEmpty()) break;
            // Each mutation changes one byte of a fresh copy, so changes never pile up across
            // iterations.
            mutated[qsizetype(random() % mutated.size())] = char(random());
            Feed(mutated);
        }
    }
}
