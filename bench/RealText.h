// Pages of real-looking text for the benchmarks that zip, sign or copy
// what a help book or a bundle of localised resources holds: words made of
// syllables, as many as a book's vocabulary, drawn with the frequencies of
// a language (the n-th most common about 1/n as often), in sentences with
// capitals, numbers and punctuation in a little markup. A small vocabulary
// compresses far better than real text does and would flatter a zip.
#pragma once

#include <QByteArray>

#include <cctype>
#include <iterator>
#include <random>
#include <vector>

namespace benchtext {

class PageWriter {
public:
    explicit PageWriter(unsigned seed) : m_random(seed) {
        static const char* const kSyllables[] = {"ba", "con", "de", "fi", "gra", "hu", "in", "ka", "lo", "men", "no",
                                                 "pre", "qua", "re", "sto", "ti", "un", "ver", "wa", "xe", "yo", "ze",
                                                 "ing", "tion", "st", "ar", "el", "ous", "ph", "ly", "ch", "ent"};
        std::uniform_int_distribution<int> syllable(0, int(std::size(kSyllables)) - 1);
        std::uniform_int_distribution<int> count(1, 4);
        for (int i = 0; i < 20000; ++i) {
            QByteArray w;
            for (int n = count(m_random); n > 0; --n)
                w += kSyllables[syllable(m_random)];
            m_words.push_back(w);
        }
        std::vector<double> weights(m_words.size());
        for (size_t i = 0; i < weights.size(); ++i)
            weights[i] = 1.0 / double(i + 1);
        m_word = std::discrete_distribution<int>(weights.begin(), weights.end());
    }

    // An HTML page of at least `size` bytes.
    QByteArray page(int size) {
        std::uniform_int_distribution<int> sentence(4, 22);
        std::uniform_int_distribution<int> percent(0, 99);
        QByteArray text = "<html><head><title>" + word() + "</title></head><body>\n<p>";
        while (text.size() < size) {
            QByteArray line;
            for (int n = sentence(m_random); n > 0; --n) {
                QByteArray w = word();
                if (line.isEmpty())
                    w[0] = char(std::toupper(uchar(w[0])));
                const int p = percent(m_random);
                if (p < 4)
                    w = QByteArray::number(uint(m_random()) % 10000);
                else if (p < 6)
                    w = "<b>" + w + "</b>";
                line += (line.isEmpty() ? "" : p < 12 ? ", " : " ") + w;
            }
            text += line + (percent(m_random) < 15 ? "?</p>\n<p>" : ". ");
        }
        text += "</p></body></html>\n";
        return text;
    }

    std::mt19937& random() { return m_random; }

private:
    QByteArray word() { return m_words[size_t(m_word(m_random))]; }

    std::mt19937 m_random;
    std::vector<QByteArray> m_words;
    std::discrete_distribution<int> m_word;
};

} // namespace benchtext
