#include "BundleBuilder.hpp"
#include "Files.hpp"
#include "SigningKeys.hpp"

#include "AutoUpdateKit/ManifestCoding.hpp"
#include "AutoUpdateKit/ManifestExtension.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using testsupport::openssl;
using testsupport::readFile;
using testsupport::runSeparatingOutput;
using testsupport::writeFile;

namespace {

// The tool sits beside the stand-in tools in the build tree.
std::string toolPath() { return std::string(AUTOUPDATEKIT_BUILD_BIN_DIR) + "/autoupdate-manifest"; }

platform::CapturedOutput tool(std::vector<std::string> arguments) {
    return platform::runCapturingOutput(toolPath(), arguments);
}

// The last 32 bytes of an Ed25519 key in DER (PKCS#8 or SubjectPublicKeyInfo) are the raw key.
std::string rawKeyBase64(const std::string& der) {
    std::string raw = der.substr(der.size() - 32);
    return platform::base64Encode(platform::Bytes(raw.begin(), raw.end()));
}

// Runs the tool with a file on standard input.
platform::CapturedOutput toolWithInput(const std::string& input, const std::string& arguments) {
    return platform::runCapturingOutput("/bin/sh", {"-c", "exec \"$0\" " + arguments + " < \"$1\"", toolPath(), input});
}

class ManifestTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tool({"keygen", folder_ / "publisher"}).status, 0);
        writeFile(folder_ / "Sample.zip", std::string(70000, 'z'));
        writeFile(folder_ / "notes.txt", "Fixes a crash.\nNew: caf\xC3\xA9 mode.");
    }

    std::vector<std::string> makeArguments() {
        return {"make", "--archive", folder_ / "Sample.zip", "--url", "https://updates.example.com/Sample.zip",
                "--app-name", "Sample", "--bundle-id", "com.example.sample", "--version", "2.0", "--build", "7",
                "--minimum-system-version", "12", "--release-date", "2025-03-14T10:30:00+01:00",
                "--release-notes-file", folder_ / "notes.txt"};
    }

    testsupport::TemporaryDirectory folder_;
};

}  // namespace

TEST_F(ManifestTool, KeygenWritesAPemPrivateKeyOnlyTheOwnerReadsAndNeverOverwrites) {
    EXPECT_EQ(testsupport::lstatOf(folder_ / "publisher.key").st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(folder_ / "publisher.key").rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    openssl({"pkey", "-in", folder_ / "publisher.key", "-noout"});
    // The .pub file is the base64 public key of that very private key, for Info.plist.
    std::string publicDer = openssl({"pkey", "-in", folder_ / "publisher.key", "-pubout", "-outform", "DER"});
    EXPECT_EQ(readFile(folder_ / "publisher.pub"), rawKeyBase64(publicDer) + "\n");
    std::string before = readFile(folder_ / "publisher.key");
    auto again = tool({"keygen", folder_ / "publisher"});
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.bytes.find("refusing to overwrite"), std::string::npos);
    EXPECT_EQ(readFile(folder_ / "publisher.key"), before);
}

TEST_F(ManifestTool, MakeSignVerifyAndPrintAgree) {
    auto made = tool(makeArguments());
    ASSERT_EQ(made.status, 0) << made.bytes;
    EXPECT_NE(made.bytes.find("\"archiveSize\" : 70000,"), std::string::npos) << made.bytes;
    EXPECT_NE(made.bytes.find("\"archiveFileName\" : \"Sample.zip\","), std::string::npos);
    EXPECT_NE(made.bytes.find("\"releaseDate\" : \"2025-03-14T09:30:00Z\","), std::string::npos);
    EXPECT_NE(made.bytes.find("\"releaseNotes\" : \"Fixes a crash.\\nNew: caf\xC3\xA9 mode.\","), std::string::npos);
    writeFile(folder_ / "payload.json", made.bytes);

    auto signed_ = toolWithInput(folder_ / "payload.json", "sign --key '" + folder_ / "publisher.key" + "' -");
    ASSERT_EQ(signed_.status, 0) << signed_.bytes;
    writeFile(folder_ / "manifest.json", signed_.bytes);
    EXPECT_EQ(signed_.bytes.substr(0, 17), "{\n  \"payload\" : {");
    EXPECT_NE(signed_.bytes.back(), '\n');

    EXPECT_EQ(tool({"verify", "--public-key", folder_ / "publisher.pub", folder_ / "manifest.json"}).status, 0);
    auto canonical = tool({"print", "--canonical", folder_ / "manifest.json"});
    EXPECT_EQ(canonical.bytes, made.bytes);
    auto shown = tool({"print", folder_ / "manifest.json"});
    EXPECT_NE(shown.bytes.find("Update identifier:      2.0-7\n"), std::string::npos) << shown.bytes;
}

TEST_F(ManifestTool, SignTakesPemOrTheOlderBase64KeyAndRefusesAPublicKey) {
    writeFile(folder_ / "payload.json", tool(makeArguments()).bytes);
    auto withPem = tool({"sign", "--key", folder_ / "publisher.key", folder_ / "payload.json"});
    ASSERT_EQ(withPem.status, 0) << withPem.bytes;
    // The older form of the same key: the base64 text of its seed. Ed25519 signatures are
    // deterministic, so the same key gives the same manifest.
    std::string privateDer = openssl({"pkey", "-in", folder_ / "publisher.key", "-outform", "DER"});
    writeFile(folder_ / "legacy.key", rawKeyBase64(privateDer) + "\n", 0600);
    auto withBase64 = tool({"sign", "--key", folder_ / "legacy.key", folder_ / "payload.json"});
    ASSERT_EQ(withBase64.status, 0) << withBase64.bytes;
    EXPECT_EQ(withBase64.bytes, withPem.bytes);
    writeFile(folder_ / "manifest.json", withPem.bytes);
    EXPECT_EQ(tool({"verify", "--public-key", folder_ / "publisher.pub", folder_ / "manifest.json"}).status, 0);

    openssl({"pkey", "-in", folder_ / "publisher.key", "-pubout", "-out", folder_ / "publisher-public.pem"});
    EXPECT_EQ(tool({"verify", "--public-key", folder_ / "publisher-public.pem", folder_ / "manifest.json"}).status, 0);
    auto swapped = tool({"verify", "--public-key", folder_ / "publisher.key", folder_ / "manifest.json"});
    EXPECT_EQ(swapped.status, 2);
    EXPECT_NE(swapped.bytes.find("this is a private key"), std::string::npos) << swapped.bytes;

    for (const auto& publicKey : {folder_ / "publisher.pub", folder_ / "publisher-public.pem"}) {
        auto refused = runSeparatingOutput(toolPath(), {"sign", "--key", publicKey, folder_ / "payload.json"});
        EXPECT_EQ(refused.status, 1) << publicKey;
        EXPECT_EQ(refused.standardOutput, "") << publicKey;
        EXPECT_NE(refused.standardError.find(publicKey + ": "), std::string::npos) << refused.standardError;
        EXPECT_NE(refused.standardError.find("public key; signing needs the private key"), std::string::npos)
            << refused.standardError;
    }
}

TEST_F(ManifestTool, MakeWarnsAboutVersionsThatCompareAsZeroAndRefusesNonWebURLs) {
    auto arguments = makeArguments();
    auto clean = runSeparatingOutput(toolPath(), arguments);
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.standardError, "");

    arguments[10] = "2.0-beta.2";
    arguments[12] = "7rc1";
    EXPECT_EQ(runSeparatingOutput(toolPath(), arguments).standardError, "");
    arguments[10] = "2.0_beta";
    arguments[12] = "7+a";
    auto warned = runSeparatingOutput(toolPath(), arguments);
    EXPECT_EQ(warned.status, 0);
    EXPECT_NE(warned.standardOutput.find("\"version\" : \"2.0_beta\"\n"), std::string::npos) << warned.standardOutput;
    EXPECT_EQ(warned.standardError,
              "autoupdate-manifest make: warning: --version 2.0_beta: \"0_beta\" is not a number and compares as 0\n"
              "autoupdate-manifest make: warning: --build 7+a: \"7+a\" is not a number and compares as 0\n");

    for (const std::string url : {"file:///srv/Sample.zip", "ftp://updates.example.com/Sample.zip", "javascript:x"}) {
        arguments[4] = url;
        auto refused = runSeparatingOutput(toolPath(), arguments);
        EXPECT_EQ(refused.status, 2) << url;
        EXPECT_EQ(refused.standardOutput, "") << url;
        EXPECT_NE(refused.standardError.find("--url must be an http or https URL"), std::string::npos) << refused.standardError;
    }
}

TEST_F(ManifestTool, MakeListsDeltasInTheSignedExtensionAndRefusesOneFromAnotherVersion) {
    testsupport::SampleBundle sample;
    sample.extraInfo["CFBundleShortVersionString"] = std::string("1.0");
    sample.extraInfo["CFBundleVersion"] = std::string("10");
    std::string oldApp = testsupport::buildBundle(folder_ / "old", "Sample", sample);
    sample.executableScript = "#!/bin/sh\nexit 1\n";
    std::string newApp = testsupport::buildBundle(folder_ / "new", "Sample", sample);
    auto delta = tool({"delta", "--from", oldApp, "--to", newApp, "--output", folder_ / "Sample-1.0.delta"});
    ASSERT_EQ(delta.status, 0) << delta.bytes;

    auto arguments = makeArguments();
    arguments.insert(arguments.end(), {"--delta", "1.0=" + folder_ / "Sample-1.0.delta"});
    auto made = tool(arguments);
    ASSERT_EQ(made.status, 0) << made.bytes;
    writeFile(folder_ / "draft.json", made.bytes);
    auto signed_ = tool({"sign", "--key", folder_ / "publisher.key", folder_ / "draft.json"});
    ASSERT_EQ(signed_.status, 0) << signed_.bytes;
    writeFile(folder_ / "manifest.json", signed_.bytes);
    auto verified = tool({"verify", "--public-key", folder_ / "publisher.pub", folder_ / "manifest.json"});
    EXPECT_EQ(verified.bytes, "signature and extension signature verify\n");

    auto extension = autoupdatekit::ManifestExtensionCoding::decodeExtension(signed_.bytes);
    ASSERT_TRUE(extension && extension->deltas.size() == 1);
    const auto& listed = extension->deltas[0];
    std::string patch = readFile(folder_ / "Sample-1.0.delta");
    EXPECT_EQ(listed.url, "https://updates.example.com/Sample-1.0.delta");
    EXPECT_EQ(listed.fromBuild, "10");
    EXPECT_EQ(listed.size, static_cast<std::int64_t>(patch.size()));
    auto digest = platform::sha256(patch);
    EXPECT_EQ(listed.sha256, platform::hexLowercase(digest.data(), digest.size()));
    EXPECT_NE(delta.bytes.find("From tree: " + listed.fromTreeSHA256 + "\nTo tree:   " + listed.toTreeSHA256), std::string::npos);
    EXPECT_NE(tool({"print", folder_ / "manifest.json"}).bytes.find("Delta from:             1.0 (build 10), "), std::string::npos);

    arguments.back() = "1.1=" + folder_ / "Sample-1.0.delta";
    auto refused = runSeparatingOutput(toolPath(), arguments);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.standardError.find("was made from version 1.0 (build 10), not from 1.1"), std::string::npos) << refused.standardError;
}

// Signing with two keys and an expiry; refresh renews the expiry, raises the sequence,
// keeps the rest and refuses a manifest whose signature is not by one of its keys.
TEST_F(ManifestTool, SignsWithSeveralKeysAndAnExpiryAndRefreshRenewsBoth) {
    using namespace std::chrono_literals;
    ASSERT_EQ(tool({"keygen", folder_ / "next"}).status, 0);
    writeFile(folder_ / "payload.json", tool(makeArguments()).bytes);
    auto signed_ = tool({"sign", "--key", folder_ / "publisher.key", "--key", folder_ / "next.key", "--expires-in", "30d",
                         folder_ / "payload.json"});
    ASSERT_EQ(signed_.status, 0) << signed_.bytes;
    writeFile(folder_ / "manifest.json", signed_.bytes);
    // Only the first key made the payload's own signature.
    EXPECT_EQ(tool({"verify", "--public-key", folder_ / "next.pub", folder_ / "manifest.json"}).bytes, "signature does not verify\n");

    auto payload = autoupdatekit::ManifestCoding::makeDecoder().decodeManifest(signed_.bytes).payload;
    auto extension = autoupdatekit::ManifestExtensionCoding::decodeExtension(signed_.bytes);
    ASSERT_TRUE(extension && extension->expires && extension->sequence);
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(extension->bundleIdentifier, "com.example.sample");
    EXPECT_EQ(autoupdatekit::ManifestExtensionCoding::countSigningKeys(
                  payload, *extension, {readFile(folder_ / "publisher.pub"), readFile(folder_ / "next.pub")}),
              2u);
    EXPECT_LT(std::chrono::abs(*extension->expires - 30 * 24h - now), 600s);

    auto refreshed = tool({"refresh", "--key", folder_ / "publisher.key", "--expires-in", "2h", folder_ / "manifest.json"});
    ASSERT_EQ(refreshed.status, 0) << refreshed.bytes;
    auto renewed = autoupdatekit::ManifestExtensionCoding::decodeExtension(refreshed.bytes);
    EXPECT_EQ(autoupdatekit::ManifestCoding::makeDecoder().decodeManifest(refreshed.bytes).payload, payload);
    EXPECT_GT(renewed->sequence, extension->sequence);
    EXPECT_LT(std::chrono::abs(*renewed->expires - 2h - now), 600s);

    auto notOurs = tool({"refresh", "--key", folder_ / "next.key", folder_ / "manifest.json"});
    EXPECT_EQ(notOurs.status, 1);
    EXPECT_NE(notOurs.bytes.find("not by one of the given keys"), std::string::npos) << notOurs.bytes;
}

// make writes a release for a channel, with its critical mark, lowest installed version
// and stepping stones; sign gathers one file per channel into one manifest whose
// payload, the first file's, is what older clients read.
TEST_F(ManifestTool, MakeAndSignPublishSeveralChannelsCriticalReleasesAndSteppingStones) {
    auto made = [&](const std::string& name, const std::string& version, std::vector<std::string> options) {
        auto arguments = makeArguments();
        arguments[10] = version;
        arguments.insert(arguments.end(), options.begin(), options.end());
        writeFile(folder_ / name, tool(arguments).bytes);
        return folder_ / name;
    };
    std::string stone = made("stone.json", "1.5", {});
    std::string stable = made("stable.json", "2.0", {"--critical-below", "1.8", "--minimum-installed-version", "1.5",
                                                     "--stepping-stone", stone});
    std::string beta = made("beta.json", "2.1-beta.1", {"--channel", "beta", "--critical"});
    auto signed_ = tool({"sign", "--key", folder_ / "publisher.key", stable, beta});
    ASSERT_EQ(signed_.status, 0) << signed_.bytes;

    auto extension = autoupdatekit::ManifestExtensionCoding::decodeExtension(signed_.bytes);
    ASSERT_TRUE(extension);
    EXPECT_EQ(extension->critical, autoupdatekit::CriticalUpdate{"1.8"});
    EXPECT_EQ(extension->minimumInstalledVersion, "1.5");
    EXPECT_EQ(extension->otherMembers.at("mustUnderstand"), "[\n  \"minimumInstalledVersion\"\n]");
    EXPECT_EQ(extension->steppingStones.at(0).payload.version, "1.5");
    EXPECT_EQ(extension->channels.at("beta").payload.version, "2.1-beta.1");
    EXPECT_EQ(extension->channels.at("beta").critical, autoupdatekit::CriticalUpdate{});

    auto twice = runSeparatingOutput(toolPath(), {"sign", "--key", folder_ / "publisher.key", stable, beta, beta});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.standardError.find("a second release for the channel \"beta\""), std::string::npos) << twice.standardError;
}
