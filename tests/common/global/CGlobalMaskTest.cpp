#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "constants/BaseConstants.h"
#include "global/CGlobal.h"

namespace {

struct MaskCase {
    const char* text;
    const char* masked;  // "#" stands for the mask
};

QString expected(const char* pattern) {
    return QString::fromUtf8(pattern).replace(QLatin1Char('#'), CREDENTIAL_MASK);
}

}  // namespace

TEST(CGlobalMaskTest, MasksPasswordsAndUrlCredentialsInCommandText) {
    const MaskCase cases[] = {
        // the parser's rules: value after BMXPASSWORD= or -p=, token after "-p"
        {"-deploy BMXUSERNAME=admin BMXPASSWORD=s3cret", "-deploy BMXUSERNAME=admin BMXPASSWORD=#"},
        {"-deploy bmxpassword=s3cret simulate", "-deploy bmxpassword=# simulate"},
        {"-deploy BMXPASSWORD=a=b=c", "-deploy BMXPASSWORD=#"},
        {"appaccount create -u admin -p s3cret", "appaccount create -u admin -p #"},
        {"appaccount create -u admin -P s3cret", "appaccount create -u admin -P #"},
        {"-create -p=s3cret x", "-create -p=# #"},
        {"-x --password hidden", "-x --password #"},
        // a password key typed with a command prefix
        {"-bmxpassword=s3cret", "-bmxpassword=#"},
        {"/BMXPASSWORD s3cret", "/BMXPASSWORD #"},
        // the mend: a bare key or an empty value takes the next word as value
        {"-status BMXPASSWORD s3cret", "-status BMXPASSWORD #"},
        {"-status BMXPASSWORD= s3cret", "-status BMXPASSWORD= #"},
        {"-create -u a -p  s3cret", "-create -u a -p # #"},
        {"-status BMXPASSWORD   s3cret", "-status BMXPASSWORD # # #"},
        // quoted arguments: everything after the key is its value
        {"-deploy 'BMXPASSWORD=my secret' simulate", "-deploy 'BMXPASSWORD=# #' simulate"},
        {"-deploy BMXPASSWORD=\"my secret\"", "-deploy BMXPASSWORD=\"# #\""},
        {"-deploy 'BMXUSERNAME=a BMXPASSWORD=b c' simulate",
         "-deploy 'BMXUSERNAME=a BMXPASSWORD=# #' simulate"},
        {"-create '-u admin -p s3cret'", "-create '-u admin -p #'"},
        {"-create -p 'two words' next", "-create -p '# #' #"},
        // an unclosed quote or a stray apostrophe hides nothing
        {"-x 'BMXPASSWORD=a b", "-x 'BMXPASSWORD=# #"},
        {"-deploy BMXUSERNAME=o'neil BMXPASSWORD=pw", "-deploy BMXUSERNAME=o'neil BMXPASSWORD=#"},
        // URLs with a user and password
        {"-set baselineuri=https://user:pw@host/b.iso", "-set baselineuri=https://#host/b.iso"},
        {"http://u:p@ss@h/x", "http://#h/x"},
        {"https://host/only.iso", "https://host/only.iso"},
        {"https://user@host/x", "https://user@host/x"},
        // nothing to hide; blanks are kept as they are
        {"-status  serversettings", "-status  serversettings"},
        {"", ""},
        {"-p", "-p"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(CGlobal::maskSecrets(QString::fromUtf8(c.text)), expected(c.masked)) << c.text;
    }
}

// Everything after a password key is its value up to the next parameter key
// the validators take, so a password with blanks never shows in part; the
// key in any spelling the validators accept; controls escaped, so a line
// feed cannot forge a log line.
TEST(CGlobalMaskTest, PasswordValuesRunToTheNextParameterKey) {
    const MaskCase cases[] = {
        {"-deploy BMXPASSWORD=two words simulate", "-deploy BMXPASSWORD=# # simulate"},
        {"-deploy BMXPASSWORD two words noautoverify", "-deploy BMXPASSWORD # # noautoverify"},
        {"-deploy bmxpassword=a=b @c BMXUSERNAME=u", "-deploy bmxpassword=# # BMXUSERNAME=u"},
        {"-create -u a -p x y -u b", "-create -u a -p # # -u b"},
        // a value that looks like a key is the value all the same
        {"-deploy BMXPASSWORD simulate", "-deploy BMXPASSWORD #"},
        {"-status BMXPASSWORD = s3cret", "-status BMXPASSWORD # #"},
        // a word the mask takes for a key, then a real one: the value of
        // the real one is masked too, whichever the validators take
        {"-create -u -\"pad\" -p BMXUSERNAME=x", "-create -u -\"pad\" # #"},
        {"-create -u -pad -p -p s3cret", "-create -u -pad # # #"},
        // masked before the prefix of a command word comes off
        {"-p=s3cret", "-p=#"},
        {"/p=s3cret", "/p=#"},
        {"/P s3cret", "/P #"},
        {"--p=s3cret next", "--p=# #"},
        // ASCII letter case, as the validators compare
        {"-deploy BmXpAsSwOrD=x", "-deploy BmXpAsSwOrD=#"},
        {"-deploy bmxpa\u017f\u017fword=x", "-deploy bmxpa\u017f\u017fword=x"},
        {"-x a\nb\tc\x01"
         "d\r",
         "-x a\\nb\\tc\\x01d\\r"},
        // the controls beyond ASCII (a line end, a terminal's escape) and the
        // line separator, as every log line shows them
        {"-x a\xc2\x85"
         "b\xc2\x9b"
         "c\u2028d\x7f",
         "-x a\\x85b\\x9bc\\u2028d\\x7f"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(CGlobal::maskSecrets(QString::fromUtf8(c.text)), expected(c.masked)) << c.text;
    }
}

TEST(CGlobalMaskTest, ArgumentVectorKeepsEachArgumentWhole) {
    // one argument that holds a blank: the whole value is the password
    EXPECT_EQ(CGlobal::maskSecrets(QStringList{"-deploy", "BMXPASSWORD=my secret", "simulate"}),
              expected("-deploy BMXPASSWORD=# # simulate"));
    EXPECT_EQ(CGlobal::maskSecrets(QStringList{"appaccount", "create", "-u", "a", "-p", "x y"}),
              expected("appaccount create -u a -p # #"));
    EXPECT_EQ(CGlobal::maskSecrets(QStringList{"-status"}), QStringLiteral("-status"));
}

TEST(CGlobalMaskTest, KeepsTheWordCountOfTheText) {
    const QString text = QStringLiteral("-deployfinish -p 'a b c' orqreturncode=3  x");
    EXPECT_EQ(CGlobal::maskSecrets(text).split(QLatin1Char(' ')).size(),
              text.split(QLatin1Char(' ')).size());
}
