# The performance page's chart: time per call at 16, 256 and 4096
# characters, one thread, a panel for each, from the data PerformancePage
# writes (a row per size: protect's ours, floor + crypto and peer, then
# unprotect's, in µs).
#   gnuplot -e "data='chart.dat'; out='performance.svg'" chart.gp
set terminal svg size 900,360 dynamic font "sans,11"
set output out
set multiplot layout 1,3 title "Time per call, one thread, µs (lower is better): ours (blue), JNI floor + XChaCha20-Poly1305 (grey), pure-Java peer (red)"
set style fill solid 0.85 border -1
set boxwidth 0.8
set yrange [0:*]
set grid ytics
set xrange [0:8]
set xtics ("protect" 2, "unprotect" 6) scale 0
unset key
do for [row=0:2] {
    set title sprintf("%s characters", row == 0 ? "16" : row == 1 ? "256" : "4096")
    plot data every ::row::row using (1):2 with boxes lc rgb "#1f77b4" title "ours", \
         data every ::row::row using (2):3 with boxes lc rgb "#9a9a9a" title "JNI floor + XChaCha20-Poly1305", \
         data every ::row::row using (3):4 with boxes lc rgb "#d62728" title "pure-Java peer", \
         data every ::row::row using (5):5 with boxes lc rgb "#1f77b4" notitle, \
         data every ::row::row using (6):6 with boxes lc rgb "#9a9a9a" notitle, \
         data every ::row::row using (7):7 with boxes lc rgb "#d62728" notitle
}
unset multiplot
