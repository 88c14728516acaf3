# Cost of one recording against the log's size, one line per contender, log scales.
# usage: gnuplot -e "data='record-cost.dat'; out='record-cost.png'" plot.gp
set terminal pngcairo size 1100,700 font ",10"
set output out
set title "One exception recorded into a log of N records"
set xlabel "records in the log"
set ylabel "time per recording (microseconds)"
set logscale xy
set xrange [60:1.6e6]
set xtics ("0" 100, "1k" 1000, "10k" 10000, "100k" 100000, "1M" 1000000)
set format y "10^{%L}"
set key outside right
set grid
columns = system("head -1 " . data . " | wc -w")
plot for [i=2:columns] data using 1:i with linespoints title columnhead(i)
