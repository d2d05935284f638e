// The permutation: for every source range of the key the destination offsets
// of its bits; the ingress port's row holds its absolute low seven bits, and
// rows whose destinations are consecutive are given as runs.
#include "hash_calc_module.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <iterator>

namespace {

using R = hash_key_range;
using hash_calc::range_end;
using hash_calc::range_start;
using hash_calc::range_width;

// The key grows by up to two extra ingress-port bits, and kPermBits below holds one table for each
// e from 0 to 2, so every table is sized for the longest key.
constexpr uint32_t kMaxKeyBits = HASH_KEY_BASE_LEN + 2;
// This rounds the longest key up to whole 64-bit words. For example, 1257 bits need (1257 + 63) /
// 64 = 20 words.
constexpr uint32_t kKeyWords = (kMaxKeyBits + 63) / 64;

// clang-format off
// ingress port, low 7 bits
constexpr uint16_t kPermIngressPort[] = {
    782, 936, 607, 448, 1129, 768, 635,
};
// outer destination MAC
constexpr uint16_t kPermOuterDmac[] = {
    1000, 348, 433, 247, 274, 663, 451, 783, 415, 1172, 357, 297, 796, 1021, 379, 555,
    1229, 455, 710, 863, 982, 1001, 1090, 463, 961, 315, 780, 381, 1193, 278, 506, 842,
    317, 294, 974, 392, 500, 453, 382, 913, 886, 824, 1194, 391, 554, 609, 1238, 821,
};
// outer source MAC
constexpr uint16_t kPermOuterSmac[] = {
    967, 1184, 641, 427, 493, 767, 529, 1177, 1112, 1157, 465, 859, 679, 407, 523, 1148,
    1191, 332, 1198, 428, 611, 880, 464, 719, 614, 244, 417, 378, 905, 1103, 513, 690,
    899, 1209, 351, 1091, 969, 563, 612, 797, 233, 864, 406, 293, 384, 388, 360, 533,
};
// outer ethertype
constexpr uint16_t kPermOuterEthertype[] = {
    480, 649, 594, 677, 475, 602, 1118, 238, 325, 456, 861, 0, 1, 2, 3, 4,
};
// outer VLAN tag
constexpr uint16_t kPermOuterVlanTag[] = {
    625, 894, 806, 410, 551, 844, 1105, 795, 657, 1034, 792, 1165, 1205, 1180, 618, 444,
    947, 680,
};
// outer source address
constexpr uint16_t kPermOuterSip[] = {
    581, 547, 887, 489, 648, 742, 372, 803, 713, 328, 1022, 1054, 1066, 739, 852, 371,
    701, 966, 1174, 526, 1078, 633, 1156, 482, 1068, 313, 531, 579, 1013, 479, 538, 1158,
    699, 582, 647, 1099, 402, 385, 822, 883, 345, 253, 939, 239, 1009, 1170, 1232, 432,
    457, 1161, 515, 774, 250, 481, 413, 600, 897, 616, 628, 1130, 309, 654, 999, 608,
    951, 1122, 878, 308, 853, 484, 825, 943, 605, 733, 1094, 401, 425, 770, 888, 1185,
    923, 450, 1135, 1137, 252, 972, 395, 574, 632, 854, 875, 956, 1024, 1178, 1210, 567,
    316, 1067, 986, 339, 404, 462, 775, 946, 830, 288, 326, 862, 466, 421, 1167, 302,
    664, 962, 291, 1237, 673, 350, 257, 570, 1106, 920, 267, 1222, 359, 396, 592, 724,
};
// outer destination address
constexpr uint16_t kPermOuterDip[] = {
    942, 1065, 985, 236, 909, 287, 420, 258, 945, 525, 984, 1028, 337, 809, 535, 340,
    1218, 708, 346, 696, 756, 349, 436, 322, 916, 738, 300, 1143, 1208, 524, 711, 1005,
    1069, 1219, 516, 566, 1110, 987, 1192, 383, 347, 960, 231, 629, 801, 269, 1149, 577,
    1102, 1240, 338, 669, 921, 1080, 473, 781, 342, 235, 644, 569, 697, 1228, 891, 344,
    1155, 580, 714, 915, 1212, 845, 1029, 1097, 709, 758, 968, 578, 1002, 243, 684, 1221,
    922, 408, 405, 441, 1204, 295, 948, 932, 723, 805, 868, 446, 534, 358, 789, 559,
    919, 957, 918, 447, 467, 640, 743, 1076, 1117, 662, 1169, 799, 721, 296, 603, 1035,
    791, 856, 1079, 491, 1173, 272, 712, 660, 823, 1048, 275, 341, 1139, 636, 1186, 514,
};
// outer flow label
constexpr uint16_t kPermOuterFlowLabel[] = {
    989, 659, 912, 593, 1147, 452, 1019, 613, 248, 722, 776, 634, 418, 1233, 537, 1092,
    840, 930, 873, 486,
};
// outer L4 source port
constexpr uint16_t kPermOuterL4Sport[] = {
    865, 1197, 268, 750, 748, 650, 409, 1226, 874, 1007, 676, 895, 1224, 927, 624, 1239,
};
// outer L4 destination port
constexpr uint16_t kPermOuterL4Dport[] = {
    978, 477, 1073, 703, 958, 1077, 630, 652, 556, 564, 1114, 483, 558, 744, 675, 964,
};
// GRE key (and VNI)
constexpr uint16_t kPermGreKey[] = {
    917, 331, 520, 1247, 468, 492, 933, 1150, 1104, 808, 599, 1093, 527, 661, 802, 380,
    403, 548, 790, 1033, 298, 643, 591, 377, 335, 777, 655, 1006, 1018, 545, 449, 901,
};
// inner destination MAC
constexpr uint16_t kPermInnerDmac[] = {
    1241, 307, 262, 426, 666, 672, 911, 737, 394, 273, 232, 623, 1049, 940, 1168, 261,
    993, 510, 896, 934, 1131, 557, 847, 668, 707, 429, 354, 440, 1047, 1100, 1142, 1144,
    753, 544, 979, 314, 884, 760, 1086, 1250, 470, 1121, 973, 1045, 1132, 1199, 422, 445,
};
// inner source MAC
constexpr uint16_t kPermInnerSmac[] = {
    604, 730, 1152, 959, 1189, 778, 568, 653, 740, 811, 1235, 414, 454, 1113, 246, 508,
    702, 575, 700, 992, 1220, 271, 412, 626, 552, 810, 826, 717, 924, 573, 665, 259,
    512, 988, 1175, 949, 857, 1046, 718, 827, 1109, 310, 645, 324, 532, 976, 1032, 1087,
};
// inner ethertype
constexpr uint16_t kPermInnerEthertype[] = {
    227, 228, 229, 230, 241, 242, 249, 260, 263, 264, 265, 266, 292, 299, 303, 304,
};
// inner destination address
constexpr uint16_t kPermInnerDip[] = {
    549, 255, 745, 804, 773, 1141, 639, 511, 785, 689, 994, 900, 333, 283, 336, 815,
    914, 1160, 281, 1115, 1200, 784, 431, 858, 507, 615, 301, 1010, 658, 752, 686, 461,
    1140, 870, 977, 1190, 1171, 885, 835, 807, 1008, 494, 289, 419, 846, 1055, 1120, 1249,
    620, 898, 1083, 270, 1088, 890, 855, 254, 285, 907, 589, 1145, 651, 434, 553, 674,
    329, 576, 682, 866, 601, 867, 716, 954, 1182, 1089, 637, 1136, 688, 935, 970, 836,
    343, 843, 656, 588, 1151, 279, 691, 831, 1225, 971, 352, 598, 876, 910, 376, 437,
    638, 1036, 1051, 983, 902, 929, 1217, 487, 685, 751, 1244, 732, 1072, 1116, 838, 881,
    530, 678, 1003, 1245, 749, 965, 1246, 851, 353, 397, 435, 715, 1095, 1123, 474, 908,
};
// inner source address
constexpr uint16_t kPermInnerSip[] = {
    950, 1179, 1227, 277, 476, 423, 813, 424, 928, 1181, 1061, 323, 1159, 1056, 1011, 488,
    251, 502, 729, 617, 411, 1064, 284, 528, 536, 698, 550, 889, 963, 759, 458, 546,
    747, 906, 1082, 367, 687, 416, 355, 834, 1052, 771, 522, 872, 705, 839, 1057, 1111,
    1213, 1248, 282, 798, 327, 1081, 981, 1050, 1223, 286, 571, 1075, 521, 1023, 1166, 471,
    1020, 646, 1071, 1242, 1074, 1176, 667, 837, 1206, 720, 561, 595, 683, 937, 361, 670,
    443, 584, 1062, 1187, 736, 746, 832, 1128, 256, 706, 386, 1053, 794, 1025, 400, 539,
    459, 1188, 387, 814, 1070, 1085, 828, 860, 990, 517, 311, 509, 893, 731, 816, 234,
    498, 938, 240, 1252, 953, 1214, 610, 833, 1231, 583, 469, 499, 1201, 1044, 1012, 560,
};
// inner L3 protocol
constexpr uint16_t kPermInnerL3Proto[] = {
    305, 306, 318, 319, 320, 334, 356, 362,
};
// inner flow label
constexpr uint16_t kPermInnerFlowLabel[] = {
    237, 1146, 590, 671, 755, 398, 276, 619, 280, 931, 995, 565, 485, 1096, 879, 812,
    1236, 1026, 519, 877,
};
// inner L4 source port
constexpr uint16_t kPermInnerL4Sport[] = {
    312, 1030, 1098, 1084, 490, 793, 366, 1207, 704, 734, 892, 1133, 290, 497, 991, 941,
};
// inner L4 destination port
constexpr uint16_t kPermInnerL4Dport[] = {
    518, 754, 841, 1216, 478, 245, 365, 1107, 975, 1162, 871, 1230, 330, 321, 460, 1153,
};
// custom bytes
constexpr uint16_t kPermCustomBytes[] = {
    363, 364, 368, 369, 370, 373, 374, 375, 389, 390, 393, 399, 430, 438, 439, 442,
    472, 495, 496, 501, 503, 504, 505, 540, 541, 542, 543, 562, 572, 585, 586, 587,
    596, 597, 606, 621, 622, 627, 631, 642, 681, 692, 693, 694, 695, 725, 726, 727,
    728, 735, 741, 757, 761, 762, 763, 764, 765, 766, 769, 772, 779, 786, 787, 788,
    800, 817, 818, 819, 820, 829, 848, 849, 850, 869, 882, 903, 904, 925, 926, 944,
    952, 955, 980, 996, 997, 998, 1004, 1014, 1015, 1016, 1017, 1027, 1031, 1037, 1038, 1039,
    1040, 1041, 1042, 1043, 1058, 1059, 1060, 1063, 1101, 1108, 1119, 1124, 1125, 1126, 1127, 1134,
    1138, 1154, 1163, 1164, 1183, 1195, 1196, 1202, 1203, 1211, 1215, 1234, 1243, 1251, 1253, 1254,
};
// clang-format on

// Source ranges from the first of `first` to the last of `last`, offsets as
// for e = 0.
constexpr hash_key_permutation_row run(R first, R last, uint16_t run_first)
{
    // The row's last bit is inclusive, so one is taken off the exclusive range_end. A null dst
    // with count 0 marks a run, and permutation_offsets then sends source bit first + i to
    // run_first + i. For example, run(R::OUTER_L3_LENGTH, 39) sends that range's bits to 39, 40,
    // and so on.
    return {static_cast<uint16_t>(range_start(first)), static_cast<uint16_t>(range_end(last) - 1), nullptr, 0,
            run_first};
}

// This is the one-range form of a run: the range is both its first and its last.
constexpr hash_key_permutation_row run(R range, uint16_t run_first)
{
    return run(range, range, run_first);
}

template <size_t N>
constexpr hash_key_permutation_row list(R first, R last, const uint16_t (&dst)[N])
{
    // A list row stores the array and its length N; run_first stays 0 and is not read.
    // permutation_offsets rejects the row at compile time unless N equals the width of the source
    // span.
    return {static_cast<uint16_t>(range_start(first)), static_cast<uint16_t>(range_end(last) - 1), dst,
            static_cast<uint16_t>(N), 0};
}

template <size_t N>
constexpr hash_key_permutation_row list(R range, const uint16_t (&dst)[N])
{
    // This is the one-range form of a list.
    return list(range, range, dst);
}

} // namespace

// Rows must be given in ascending source order with no gap or overlap, since permutation_offsets
// requires each row to start where the previous one ended. The ingress-port row comes first and
// covers source bits 0 to 6, so OUTER_DMAC starts at source bit 7.
constexpr hash_key_permutation_row hash_key_permutation_rows[] = {
    list(R::INGRESS_PORT, kPermIngressPort),
    list(R::OUTER_DMAC, kPermOuterDmac),
    list(R::OUTER_SMAC, kPermOuterSmac),
    list(R::OUTER_ETHERTYPE, kPermOuterEthertype),
    list(R::OUTER_VID, R::OUTER_PCP, kPermOuterVlanTag),
    run(R::INNER_VID, R::INNER_PCP, 5), // second VLAN tag
    list(R::OUTER_SIP, kPermOuterSip),
    list(R::OUTER_DIP, kPermOuterDip),
    run(R::OUTER_ECN, R::OUTER_L3_PROTO, 23),
    list(R::OUTER_FLOW_LABEL, kPermOuterFlowLabel),
    run(R::OUTER_L3_LENGTH, 39),
    list(R::OUTER_L4_SPORT, kPermOuterL4Sport),
    list(R::OUTER_L4_DPORT, kPermOuterL4Dport),
    run(R::SPARE_483, R::SPARE_579, 43),
    list(R::GRE_KEY, kPermGreKey),
    run(R::SPARE_619, 147),
    run(R::GRE_PROTO, 163),
    run(R::SPARE_651, R::SPARE_667, 179),
    list(R::INNER_DMAC, kPermInnerDmac),
    list(R::INNER_SMAC, kPermInnerSmac),
    list(R::INNER_ETHERTYPE, kPermInnerEthertype),
    list(R::INNER_DIP, kPermInnerDip),
    list(R::INNER_SIP, kPermInnerSip),
    list(R::INNER_L3_PROTO, kPermInnerL3Proto),
    list(R::INNER_FLOW_LABEL, kPermInnerFlowLabel),
    list(R::INNER_L4_SPORT, kPermInnerL4Sport),
    list(R::INNER_L4_DPORT, kPermInnerL4Dport),
    list(R::CUSTOM_BYTES, kPermCustomBytes),
};
// This is the number of rows in the table above, counted by std::size.
constexpr size_t hash_key_permutation_row_count = std::size(hash_key_permutation_rows);

namespace {

// Destination offset of every source offset; the rows must tile 0..1254 and
// each list must have one entry per source bit.
constexpr std::array<uint16_t, HASH_KEY_BASE_LEN> permutation_offsets()
{
    // The array starts zeroed, but every entry is written, because the checks below force the rows
    // to cover every source bit exactly once.
    std::array<uint16_t, HASH_KEY_BASE_LEN> d{};
    uint32_t next = 0;
    for (const auto &row : hash_key_permutation_rows) {
        // A throw reached during constant evaluation makes kPermOffsets fail to compile, so a
        // misordered or overlapping row stops the build rather than leaving an offset unset.
        if (row.first != next || row.last < row.first)
            throw "permutation rows do not tile the key";
        // row.last is inclusive, so the width is last - first + 1. For example, a row from 0 to 6
        // holds 7 bits.
        const uint32_t n = row.last - row.first + 1u;
        // Run rows have a null dst and no stored length, so only list rows are size-checked.
        if (row.dst != nullptr && row.count != n)
            throw "permutation row size differs from its range";
        for (uint32_t i = 0; i < n; i++)
            d[row.first + i] = static_cast<uint16_t>(row.dst != nullptr ? row.dst[i] : row.run_first + i);
        // The next row must start at the bit after this row's last bit.
        next = row.last + 1u;
    }
    // This catches rows that stop before the end of the key; the loop's check only catches gaps
    // and overlaps between rows.
    if (next != HASH_KEY_BASE_LEN)
        throw "permutation rows do not cover the key";
    return d;
}

// The table is computed at compile time and gives offsets for e = 0, that is, with no extra port
// bits.
constexpr auto kPermOffsets = permutation_offsets();

// Absolute destination of every key bit for e extra ingress-port bits: the
// low seven port bits and the fields move by the table, the e top port bits
// land reversed on bits 0..e-1.
constexpr std::array<uint16_t, kMaxKeyBits> permutation_bits(uint32_t e)
{
    // This is the width of the ingress-port range at e = 0. The size check in permutation_offsets
    // ties it to the seven entries of kPermIngressPort, so it is 7.
    const uint32_t low_port_bits = range_width(R::INGRESS_PORT);
    std::array<uint16_t, kMaxKeyBits> dest{};
    // Only the first base + e entries are filled. The rest of dest stays 0, which is why
    // hash_key_permutation_dest asserts that src_bit is below this length.
    for (uint32_t b = 0; b < HASH_KEY_BASE_LEN + e; b++) {
        // Source bits 0 to 6 keep their table offset, shifted up by e. The e extra port bits,
        // which sit at source 7 to 6 + e, land on e - 1 down to 0. Every later bit uses the e = 0
        // offset of the bit e places before it. For example, with e = 1, source bit 7 goes to 0,
        // and source bit 8 goes to 1 + kPermOffsets[7] = 1 + 1000 = 1001.
        if (b < low_port_bits)
            dest[b] = static_cast<uint16_t>(e + kPermOffsets[b]);
        else if (b < low_port_bits + e)
            dest[b] = static_cast<uint16_t>(e + low_port_bits - 1 - b);
        else
            dest[b] = static_cast<uint16_t>(e + kPermOffsets[b - e]);
    }
    return dest;
}

// Each table is indexed by the number of extra port bits, so kPermBits[e][b] is the destination of
// source bit b.
constexpr std::array<std::array<uint16_t, kMaxKeyBits>, 3> kPermBits = {permutation_bits(0), permutation_bits(1),
                                                                        permutation_bits(2)};

// This returns true only if each of the first len destinations is below len and no destination
// repeats. len distinct values in [0, len) form a permutation, so no key bit is lost or doubled.
constexpr bool is_bijection(const std::array<uint16_t, kMaxKeyBits> &dest, uint32_t len)
{
    std::array<bool, kMaxKeyBits> hit{};
    for (uint32_t b = 0; b < len; b++) {
        if (dest[b] >= len || hit[dest[b]])
            return false;
        hit[dest[b]] = true;
    }
    return true;
}

// Each of the three tables is proved to be a permutation of its own key length at compile time.
static_assert(is_bijection(kPermBits[0], HASH_KEY_BASE_LEN));
static_assert(is_bijection(kPermBits[1], HASH_KEY_BASE_LEN + 1));
static_assert(is_bijection(kPermBits[2], HASH_KEY_BASE_LEN + 2));

} // namespace

uint16_t hash_key_permutation_dest(uint8_t extra_src_rq_bits, uint32_t src_bit)
{
    // The assert keeps the lookup inside the filled part of a table; past that part, entries read
    // as 0.
    assert(extra_src_rq_bits <= 2 && src_bit < HASH_KEY_BASE_LEN + uint32_t{extra_src_rq_bits});
    return kPermBits[extra_src_rq_bits][src_bit];
}

extern "C" {

// The new key is built beside the old one and copied over it, so the key
// record itself survives.
void hash_calc_screambling(bitset **key, uint8_t extra_src_rq_bits)
{
    // bitset_size_in_bits reports the capacity, arraysize * 64, so this checks that the key has
    // enough words rather than checking the length asked for.
    assert(bitset_size_in_bits(*key) >= (size_t)(HASH_KEY_BASE_LEN + extra_src_rq_bits));
    // This bounds e by the CRC matrix width; kPermBits itself holds tables only for e = 0 to 2.
    assert(extra_src_rq_bits <= CRC_MATRIX_WIDTH - HASH_KEY_BASE_LEN);
    const uint32_t len = HASH_KEY_BASE_LEN + extra_src_rq_bits;
    const uint16_t *dest = kPermBits[extra_src_rq_bits].data();
    // Every destination is below len, which is at most kMaxKeyBits, so kKeyWords zeroed words hold
    // the whole result.
    uint64_t out[kKeyWords] = {};
    bitset *k = *key;
    // The loop walks each 64-bit word that holds at least one of the first len key bits.
    for (uint32_t i = 0; i * 64 < len; i++) {
        uint64_t w = k->array[i];
        // In the last, partial word, bits at or past len are masked off so they never index dest.
        // For example, if 39 key bits remain, only the low 39 bits are kept.
        if (len - i * 64 < 64)
            w &= (uint64_t{1} << (len - i * 64)) - 1;
        while (w != 0) {
            // countr_zero gives the lowest set bit of the word. Adding i * 64 turns it into the
            // absolute source bit, and dest gives that bit's destination.
            const uint16_t d = dest[i * 64 + static_cast<uint32_t>(std::countr_zero(w))];
            out[d >> 6] |= uint64_t{1} << (d & 63);
            // Clearing the lowest set bit makes the loop run once per set bit, so a sparse key
            // costs little.
            w &= w - 1;
        }
    }
    // This copies all kKeyWords words of out over the start of the key's own array.
    std::memcpy(k->array, out, sizeof out);
    // Words past the permuted span are zeroed, so no key bit outside the new layout survives.
    for (uint64_t i = kKeyWords; i < k->arraysize; i++)
        k->array[i] = 0;
}

} // extern "C"
