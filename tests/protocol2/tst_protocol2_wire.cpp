// SPDX-License-Identifier: MIT
// The login exchange and the first session datagrams against the test vectors written down in docs/protocol.md,
// and decoding that takes only datagrams of exactly the documented shape.

#include "Dispatch.h"
#include "Wire.h"

#include <QTest>

using namespace qz2;

namespace {

// Decodes through QByteArray::fromHex, which skips characters that are not hex digits, and copies
// the result into a TBytes.
TBytes FromHex(const char* hex) {
    const QByteArray bytes = QByteArray::fromHex(QByteArray(hex));
    return TBytes(bytes.begin(), bytes.end());
}

template <size_t N>
std::array<uint8_t, N> Counting(uint8_t first) {
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
        out[i] = static_cast<uint8_t>(first + i);
    }
    return out;
}

QByteArray Hex(std::span<const uint8_t> bytes) {
    // Lowercase hex, the form the vectors are written in, so a failed QCOMPARE prints both sides
    // in the same form.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex();
}

// The documented exchange: ID "JR1ZZZ-7", salt 00..0f, limits 2 passes and 64 MiB, client nonce 10..1f, server
// nonce 20..2f, session 51a7c0de, cookie 30..3f.
constexpr uint32_t VectorSession = 0x51A7C0DE;
const char* const VectorLoginKey = "a3e5ab0aff409331ea08dc71d7bb0ba994745737f4b1cfb2555df37e6d726e03";
const char* const VectorProof = "ff515a020351a7c0de101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
                                "303132333435363738393a3b3c3d3e3fffff545be4b5727b8ba3bde192f3a72f9035d1b72af8cbe5"
                                "de7fab8a97cea0158cee";
const char* const VectorWelcome = "ff515a020451a7c0de101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e"
                                  "2f003cde7408d3cb393cac9760504061b1cc52580376ab6af5bacfdd902a9611117668";
const char* const VectorSessionKey = "1cd8231671932149a41a4a9951cfae2eff92f963604430e566a9386d47739778";
const char* const VectorKey =
    "ff515a021051a7c0de0000000000000001000003e801000003e80100c8f29ef20cf0056d4979397e6b01ce68be";
const char* const VectorStatus =
    "ff515a022051a7c0de0000000000000001000000000000000101010000000000be9b0c4d5ec358a2989d9d5cb2e64791";

QByteArray Clean(const char* hex) {
    // Drops spaces so that a vector may be written with gaps; the vectors here have none and come
    // back unchanged.
    return QByteArray(hex).replace(' ', "");
}

} // namespace

class Protocol2WireTest : public QObject {
    Q_OBJECT

private slots:
    void loginExchangeMatchesTheVectors();
    void sessionDatagramsMatchTheVectors();
    void strictDecoding_data();
    void strictDecoding();
    void protocolOneIdsHaveNoMagic_data();
    void protocolOneIdsHaveNoMagic();
    void routes_data();
    void routes();
    void settingsKeepTheirLimits();
};

void Protocol2WireTest::loginExchangeMatchesTheVectors() {
    TKey key{};
    // The limits of the vector comment, 2 passes and 64 MiB, with memory given in KiB: 64 * 1024
    // KiB is 64 MiB.
    QVERIFY(DeriveLoginKey("JR1ZZZ-7", Counting<16>(0), 2, 64 * 1024, key));
    QCOMPARE(Hex(key), Clean(VectorLoginKey));

    TProof proof;
    proof.Session = VectorSession;
    proof.ClientNonce = Counting<16>(0x10);
    proof.ServerNonce = Counting<16>(0x20);
    proof.Cookie = Counting<16>(0x30);
    // The proof vector was encoded with PlayoutServerDefault, so any change to that constant
    // changes the bytes and fails the comparison below.
    proof.PlayoutMs = PlayoutServerDefault;
    const TBytes proofBytes = EncodeProof(proof, key);
    QCOMPARE(Hex(proofBytes), Clean(VectorProof));
    // The MAC is checked on the encoded bytes with the same key, and decoding must give back the
    // session and cookie that went in.
    QVERIFY(ProofMacValid(proofBytes, key));
    const auto decoded = DecodeProof(proofBytes);
    QVERIFY(decoded);
    QCOMPARE(decoded->Session, VectorSession);
    QCOMPARE(decoded->Cookie, proof.Cookie);

    TWelcome welcome;
    welcome.Session = VectorSession;
    welcome.ClientNonce = proof.ClientNonce;
    welcome.ServerNonce = proof.ServerNonce;
    // The welcome vector was encoded with 60 here, not with PlayoutServerDefault as the proof was.
    welcome.PlayoutMs = 60;
    const TBytes welcomeBytes = EncodeWelcome(welcome, key);
    QCOMPARE(Hex(welcomeBytes), Clean(VectorWelcome));
    QVERIFY(WelcomeMacValid(welcomeBytes, key));

    // The same ID with another salt, or another ID, gives another key: neither proves anything here.
    TKey other{};
    QVERIFY(DeriveLoginKey("JR1ZZZ-8", Counting<16>(0), 2, 64 * 1024, other));
    QVERIFY(!ProofMacValid(proofBytes, other));
    // Counting<16>(1) is salt 01..10, the vector's 00..0f shifted by one, with the original ID.
    QVERIFY(DeriveLoginKey("JR1ZZZ-7", Counting<16>(1), 2, 64 * 1024, other));
    QVERIFY(!ProofMacValid(proofBytes, other));
}

void Protocol2WireTest::sessionDatagramsMatchTheVectors() {
    // The login key is taken from its vector, not derived again, so this test fails only on the
    // session-key and datagram steps; the copy needs the hex to fill the TKey exactly.
    const TBytes loginKey = FromHex(Clean(VectorLoginKey).constData());
    TKey login{};
    std::copy(loginKey.begin(), loginKey.end(), login.begin());
    // Derived from the login key, the session and both nonces, the same 10..1f and 20..2f that the
    // proof carried.
    const TKey key = SessionKey(login, VectorSession, Counting<16>(0x10), Counting<16>(0x20));
    QCOMPARE(Hex(key), Clean(VectorSessionKey));

    const TEdge edge{1000, 0x01, 200};
    const TBytes keyBytes = EncodeKey(VectorSession, 1, 1000, std::span(&edge, 1), key);
    QCOMPARE(Hex(keyBytes), Clean(VectorKey));
    const auto decoded = DecodeSession(keyBytes);
    // The decoded datagram must pass the MAC with the session key and give back exactly the one
    // edge that went in.
    QVERIFY(decoded && SessionMacValid(*decoded, key));
    QCOMPARE(decoded->Edges, std::vector<TEdge>{edge});

    TStatusBody status;
    // Only three fields are set; the decoded body must equal the whole struct, the defaults of the
    // other fields included.
    status.LastCounter = 1;
    status.BoardReady = true;
    status.Written = 0x01;
    const TBytes statusBytes = EncodeStatus(VectorSession, 1, status, key);
    QCOMPARE(Hex(statusBytes), Clean(VectorStatus));
    const auto decodedStatus = DecodeSession(statusBytes);
    QVERIFY(decodedStatus && SessionMacValid(*decodedStatus, key));
    QCOMPARE(decodedStatus->Status, status);
}

void Protocol2WireTest::strictDecoding_data() {
    QTest::addColumn<QByteArray>("datagram");

    // No MAC is checked in strictDecoding, so the value of this key plays no part in any row.
    const TKey key{};
    // Two edges, so the byte these rows treat as the edge count can be raised past the edges
    // present, to 3, or lowered to 0.
    const TEdge edges[2] = {{10, 1, 100}, {40, 0, 0}};
    const TBytes keyBytes = EncodeKey(7, 3, 40, edges, key);
    const TBytes hello = EncodeHello({Counting<16>(0), 60});
    const TBytes status = EncodeStatus(7, 1, {}, key);
    const auto q = [](const TBytes& bytes) {
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    };
    // Copies the datagram and overwrites one byte; the index is not checked, so each offset below
    // has to lie inside the encoded datagram.
    const auto with = [&](const TBytes& bytes, size_t at, uint8_t value) {
        TBytes changed = bytes;
        changed[at] = value;
        return q(changed);
    };

    // Each row must be refused by every decoder in strictDecoding, not only by the one for its own
    // type.
    QTest::addRow("empty") << QByteArray();
    QTest::addRow("header only") << q(keyBytes).left(5);
    QTest::addRow("key truncated by one") << q(keyBytes).chopped(1);
    QTest::addRow("key extended by one") << q(keyBytes) + '\0';
    QTest::addRow("key with more edges than it holds") << with(keyBytes, 21, 3);
    QTest::addRow("key with no edges") << with(keyBytes, 21, 0);
    QTest::addRow("key of counter 0") << with(keyBytes, 16, 0);
    // Session 0 is encoded rather than patched in, so apart from the session the datagram is well
    // formed.
    QTest::addRow("session 0") << q(EncodeKey(0, 3, 40, edges, key));
    QTest::addRow("version 1") << with(keyBytes, 3, 1);
    QTest::addRow("version 3") << with(keyBytes, 3, 3);
    QTest::addRow("unknown type") << with(keyBytes, 4, 0x13);
    // Padding has to stay zero: a single byte set to 1 at offset 95 is enough to be refused.
    QTest::addRow("hello with padding set") << with(hello, 95, 1);
    QTest::addRow("hello truncated") << q(hello).chopped(1);
    QTest::addRow("status with unknown flags") << with(status, 25, 4);
    QTest::addRow("status with unknown event") << with(status, 31, 5);
    // A bye is complete without a body, so four trailing zero bytes make it too long to decode.
    QTest::addRow("bye with a body") << q(EncodeBye(7, 1, key)) + QByteArray(4, '\0');
    // Cuts four bytes out of the middle, so both the length and every byte after offset 17 are
    // off.
    QTest::addRow("poll without its time") << q(EncodePoll(7, 1, 5, key)).remove(17, 4);
}

void Protocol2WireTest::strictDecoding() {
    QFETCH(QByteArray, datagram);
    // The span views the QByteArray's own storage, which lives until the test function returns.
    const std::span bytes(reinterpret_cast<const uint8_t*>(datagram.constData()), size_t(datagram.size()));
    QVERIFY(!DecodeSession(bytes));
    QVERIFY(!DecodeHello(bytes));
    QVERIFY(!DecodeProof(bytes));
    QVERIFY(!DecodeChallenge(bytes));
    QVERIFY(!DecodeWelcome(bytes));
}

void Protocol2WireTest::protocolOneIdsHaveNoMagic_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addRow("ASCII ID") << QByteArray("JR1ZZZ-7");
    QTest::addRow("UTF-8 ID") << QByteArray("\xe5\xb1\x80\xef\xbf\xbf");
    // A lone 0xff and two bytes of the magic are both too short: HasMagic needs the whole magic to
    // be present.
    QTest::addRow("key byte 0xff") << QByteArray("\xff");
    QTest::addRow("two bytes of the magic") << QByteArray("\xffQ");
}

void Protocol2WireTest::protocolOneIdsHaveNoMagic() {
    QFETCH(QByteArray, datagram);
    // A protocol-1 datagram, an ID or a single key byte, must never be taken for protocol 2.
    QVERIFY(!HasMagic(std::span(reinterpret_cast<const uint8_t*>(datagram.constData()), size_t(datagram.size()))));
}

void Protocol2WireTest::routes_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("only");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("route");
    // Five leading bytes followed by 91 zero bytes, 96 bytes in all.
    const QByteArray hello = QByteArray("\xff\x51\x5a\x02\x01", 5) + QByteArray(91, '\0');
    const auto one = int(TRoute::Protocol1);
    const auto two = int(TRoute::Protocol2);
    const auto dropped = int(TRoute::Dropped);
    QTest::addRow("ID, by default") << true << false << QByteArray("JR1ZZZ") << one;
    QTest::addRow("hello, by default") << true << false << hello << two;
    // Four bytes are enough to route to protocol 2 even with a version no decoder accepts.
    QTest::addRow("an unknown version still belongs to protocol 2")
        << true << false << QByteArray("\xff\x51\x5a\x09", 4) << two;
    // With Enabled false, Only has no effect: every datagram in these rows, a hello included, goes
    // to protocol 1.
    QTest::addRow("hello with protocol 2 off: a protocol-1 handshake") << false << false << hello << one;
    // With Only set, protocol-1 datagrams are dropped rather than answered, while a hello still
    // goes to protocol 2.
    QTest::addRow("ID with protocol 2 only") << true << true << QByteArray("JR1ZZZ") << dropped;
    QTest::addRow("key byte with protocol 2 only") << true << true << QByteArray("\x01") << dropped;
    QTest::addRow("hello with protocol 2 only") << true << true << hello << two;
    QTest::addRow("protocol 2 only but off: protocol 1 still answered") << false << true << QByteArray("ID") << one;
}

void Protocol2WireTest::routes() {
    QFETCH(bool, enabled);
    QFETCH(bool, only);
    QFETCH(QByteArray, datagram);
    QFETCH(int, route);
    TProtocol2Settings settings;
    settings.Enabled = enabled;
    settings.Only = only;
    const std::span bytes(reinterpret_cast<const uint8_t*>(datagram.constData()), size_t(datagram.size()));
    // Routed through the normalised settings, and compared as an int so QCOMPARE needs no printer
    // for TRoute.
    QCOMPARE(int(RouteOf(settings.Normalised(), bytes)), route);
}

void Protocol2WireTest::settingsKeepTheirLimits() {
    TProtocol2Settings settings;
    // An inverted range: min 2000 above max 20.
    settings.PlayoutMs = 900;
    settings.PlayoutMinMs = 2000;
    settings.PlayoutMaxMs = 20;
    const TProtocol2Settings normal = settings.Normalised();
    // Normalised keeps the smaller value as the minimum, 20, but takes LongestPlayoutMs as the
    // maximum rather than 2000; 900 lies inside that range and is kept.
    QCOMPARE(normal.PlayoutMinMs, uint16_t{20});
    QCOMPARE(normal.PlayoutMaxMs, TProtocol2Settings::LongestPlayoutMs);
    QCOMPARE(normal.PlayoutMs, uint16_t{900});
    settings.PlayoutMinMs = 100;
    settings.PlayoutMaxMs = 200;
    // With a range of 100..200 the same 900 is clamped to the maximum, 200.
    QCOMPARE(settings.Normalised().PlayoutMs, uint16_t{200});
}

QTEST_GUILESS_MAIN(Protocol2WireTest)
#include "tst_protocol2_wire.moc"
