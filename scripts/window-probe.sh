# What the scripts and tests look at of a running launcher. Source it.
#   running <pid>            the process runs (an ended one not waited for yet is a zombie, "Z")
#   window_line              xwininfo's line of the 765x460 window titled Kestovane, if any
#   pixel <shot> <x> <y>     the colour of one pixel of a screenshot as "r g b", 0-255
running() {
  local state
  state=$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != Z ]]
}
window_line() { xwininfo -root -tree | grep -E '"Kestovane": \(' | grep -E ' 765x460\+' | head -n 1; }
pixel() {
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:
}
